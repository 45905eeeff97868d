// Runs the `tovilane` binary of this build and captures what it says.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tovi::testing {

struct CliRun {
    int exitCode = -1;
    std::string out, err;
};

inline std::string Quote(const std::string& arg) {
    std::string quoted = "'";
    for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// With `timeoutSeconds` a run still going then is killed and reports exit code 124.
inline CliRun RunTovilane(const std::vector<std::string>& args, const std::string& scratchDir,
                          int timeoutSeconds = 0) {
    const std::string outPath = scratchDir + "/.stdout", errPath = scratchDir + "/.stderr";
    std::string command = Quote(TOVILANE_BIN);
    if (timeoutSeconds > 0) command = "timeout " + std::to_string(timeoutSeconds) + " " + command;
    for (const std::string& arg : args) command += " " + Quote(arg);
    command += " >" + Quote(outPath) + " 2>" + Quote(errPath);
    const int status = std::system(command.c_str());
    CliRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = Slurp(outPath);
    run.err = Slurp(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return run;
}

// The shortest song `compose` can write (ten phrases at the fastest tempo):
// a minute of song, 7.6 s of it intro.
inline constexpr const char* kShortSong = R"(title: 短い歌
tempo: 127
template: m_ten1
intro: m_minato
outro: m_minato
phrase: 4/3 | 夜の港に     | ヨルノミナトニ
phrase: 3/4 | 霧笛がひとつ | ムテキガヒトツ
phrase: 5   | 泣いている   | ナイテイル
phrase: 4/4 | 別れの言葉も | ワカレノコトバモ
phrase: 4/3 | 言えないままに | イエナイママニ
phrase: 3/4 | 船は出てゆく | フネハデテユク
phrase: 5   | 涙雨         | ナミダアメ
phrase: 4/4 | 心にしみてく | ココロニシミテク
phrase: 4/3 | ああ港町     | アアミナトマチ
phrase: 5   | ともしびよ   | トモシビヨ
)";

}  // namespace tovi::testing
