// `tovilane scores FILE -o DIR [--gm] [--lyric-codes] [--music DIR]`: builds
// the three generated scores of a song exactly as the player does (the file
// stage, then the component libraries of the installation's music folder)
// and writes them as Standard MIDI Files, format 0, division 480:
// accompaniment.mid (the full accompaniment), guitar.mid and vocal.mid.
// `--gm` writes their General MIDI form instead (score/gm_export.h), which
// any synthesiser plays with our instruments and a karaoke player shows
// with its words. `--lyric-codes` prints the song's lyric code string.
//
// Errors name the stage that failed: file, libraries, template, intro,
// outro, chord pattern, play lists or scores, and what it failed on.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "cli/command.h"
#include "cli/gm_scores.h"
#include "foundation/result.h"
#include "platform/settings/tovi_env.h"
#include "record/song_file.h"
#include "record/song_views.h"
#include "score/song_scores.h"

namespace cli {
namespace {

using namespace tovi;

struct ScoresOptions {
    std::string path;
    std::string outputFolder;
    std::string musicFolder;
    bool lyricCodes = false;
    bool generalMidi = false;
};

USongData LoadRecord(const std::string& path) {
    // Read once without writing, so that a refusal can say why.
    const std::string& salt = ToviEnv().GetDigestSalt();
    const auto contents = LoadSongFile(path, salt);
    if (!contents) throw CommandError("file: " + contents.error().message);
    if (!contents->digestValid)
        throw CommandError("file: the digest of " + path + " does not match its record");
    USongData record;
    int32_t code = 0;
    if (!ReadSongFile(path, salt, true, record, code)) {
        if (code == kResultOpenFailed)
            throw CommandError("file: cannot write the blanked song back to " + path +
                               "; it is unchanged");
        throw CommandError("file: cannot read " + path + " as a song file");
    }
    return record;
}

void WriteScore(CToviMIDIData* score, const std::filesystem::path& path) {
    if (!score || !score->SaveFile(path.string()))
        throw CommandError(
            "scores: cannot write " + path.string() +
            (score && !score->GetLastError().empty() ? ": " + score->GetLastError() : ""));
}

void RunScores(const ScoresOptions& options) {
    if (options.outputFolder.empty() && !options.lyricCodes)
        throw CommandError("say where the scores go with -o DIR, or ask for --lyric-codes");
    const USongData record = LoadRecord(options.path);
    if (options.lyricCodes) {
        std::string codes;
        GetLyricCodes(record, codes);
        std::cout << codes << "\n";
        if (options.outputFolder.empty()) return;
    }

    const std::string music =
        options.musicFolder.empty() ? ToviEnv().GetMusicPath() : options.musicFolder;
    CSongScores scores(record);
    if (const Status status = scores.Build(music); !status)
        throw CommandError(status.error().message);

    const std::filesystem::path folder(options.outputFolder);
    if (options.generalMidi) {
        WriteGmScores(scores, folder);
        std::cout << "accompaniment.mid, guitar.mid and vocal.mid written to " << folder.string()
                  << " in General MIDI, with the vocal melody and its lyrics\n";
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        throw CommandError("scores: cannot create " + folder.string() + ": " + error.message());
    WriteScore(scores.GetOkeScore(), folder / "accompaniment.mid");
    WriteScore(scores.GetGuitarScore(), folder / "guitar.mid");
    WriteScore(scores.GetVocalScore(), folder / "vocal.mid");
    std::cout << "accompaniment.mid, guitar.mid and vocal.mid written to " << folder.string()
              << " (" << (record.guitarOnly ? "the guitar accompaniment" : "the full accompaniment")
              << " plays)\n";
}

void Setup(CLI::App& app) {
    auto options = std::make_shared<ScoresOptions>();
    CLI::App* command =
        app.add_subcommand("scores", "write the three generated scores of a song as MIDI files");
    command->add_option("FILE", options->path, "the .enka file")->required();
    command->add_option("-o,--output", options->outputFolder,
                        "folder for accompaniment.mid, guitar.mid, vocal.mid");
    command->add_flag("--gm", options->generalMidi,
                      "General MIDI programs, drums on channel 10, the vocal melody with lyrics");
    command->add_flag("--lyric-codes", options->lyricCodes, "print the lyric code string");
    command->add_option("--music", options->musicFolder,
                        "component library folder (default: the installation's)");
    command->callback([options] { RunScores(*options); });
}

CommandRegistrar reg("scores", &Setup);

}  // namespace
}  // namespace cli
