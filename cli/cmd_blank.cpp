// `tovilane blank FILE`: the file stage of opening a song. Verify it, and
// when it still carries personal data, blank that and write the file back
// (atomically; a file the user may not write is left alone and the command
// fails).
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>

#include "cli/command.h"
#include "foundation/atomic_file.h"
#include "foundation/result.h"
#include "platform/settings/tovi_env.h"
#include "record/song_file.h"

namespace cli {
namespace {

void RunBlank(const std::string& path) {
    // Read once without writing, so a refusal can say why and the output
    // can say whether anything was written.
    const std::string& salt = tovi::ToviEnv().GetDigestSalt();
    const auto before = tovi::LoadSongFile(path, salt);
    if (!before) throw CommandError(before.error().message);
    if (!before->digestValid)
        throw CommandError("the digest of " + path + " does not match its record");
    const bool wasBlank = tovi::IsPersonalDataBlank(before->record);

    tovi::USongData record;
    int32_t code = 0;
    std::string why;
    if (!tovi::ReadSongFile(path, salt, true, record, code, &why)) {
        if (code == tovi::kResultOpenFailed) {
            if (why.find(tovi::kFileChangedWhileRewriting) != std::string::npos)
                throw CommandError(why);
            throw CommandError("cannot write " + path + " back; it is unchanged");
        }
        throw CommandError("cannot read " + path + " as a song file");
    }
    std::cout << path << ": "
              << (wasBlank ? "personal data already blank, not written" : "personal data blanked")
              << "\n";
}

void Setup(CLI::App& app) {
    auto path = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand(
        "blank", "verify a song file and blank the sender's personal data in it");
    command->add_option("FILE", *path, "the .enka file")->required();
    command->callback([path] { RunBlank(*path); });
}

CommandRegistrar reg("blank", &Setup);

}  // namespace
}  // namespace cli
