// `tovilane kit check [DATA]`: checks a data folder's music kit (the
// installed one by default) and prints one line per broken rule.
// `tovilane kit measure SONG... [--data DATA]`: the figures of songs built
// from it.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "compose/kit_check.h"
#include "compose/sung_songs.h"
#include "platform/settings/tovi_env.h"
#include "record/song_file.h"

namespace cli {
namespace {

// Checks the music kit of a data folder against its rules, and measures finished songs against
// limits on what they sing and play. Setup hangs the two jobs under one command: RunCheck loads
// the folder into a model and lists the errors found in it, while RunMeasure loads each song and
// measures its record with the folder's help. Both take an empty folder name to mean the installed
// music, and both print their findings before a broken rule ends the command with CommandError.
void RunCheck(const std::string& folder) {
    const std::string root = folder.empty() ? tovi::ToviEnv().GetMusicPath() : folder;
    const auto model = tovi::kit::LoadMusicFolder(root);
    const auto errors = tovi::kit::CheckMusic(model);
    for (const auto& e : errors) std::cout << e << "\n";
    std::cout.flush();
    if (!errors.empty())
        throw CommandError(root + ": " + std::to_string(errors.size()) +
                           " problem(s) in the music kit");
    std::cout << root << ": " << model.kit.components.size() << " components, "
              << model.kit.templates.size() << " templates: the kit is sound\n";
}

// The figures of songs as the kit builds them, one line each.
void RunMeasure(const std::vector<std::string>& songs, const std::string& folder) {
    const std::string root = folder.empty() ? tovi::ToviEnv().GetMusicPath() : folder;
    // Only remembered here, so one bad song does not keep the later ones from being measured. A
    // song that cannot be loaded or measured does end the run at once.
    bool failed = false;
    for (const auto& path : songs) {
        auto contents = tovi::LoadSongFile(path, tovi::ToviEnv().GetDigestSalt());
        if (!contents) throw CommandError(path + ": " + contents.error().message);
        const auto f = tovi::kit::MeasureSong(contents->record, root);
        if (!f.error.empty()) throw CommandError(path + ": " + f.error);
        // Share() is a fraction, so 0.05 prints as 5.0 %.
        std::printf(
            "%s: %d mora markers for %d morae; counter-lines over %d of %d voice notes "
            "(%.1f %%); %d walk-ups, %d leaping a tritone\n",
            path.c_str(), f.markers, f.morae, f.counterLines.overlapped, f.counterLines.voiceNotes,
            100.0 * f.counterLines.Share(), f.walkUps, f.tritoneWalkUps);
        // Surplus markers are accepted, missing ones are not: 118 markers for 120 morae fail, 120
        // pass. A single tritone walk-up fails, and so does a share exactly at the limit.
        failed = failed || f.markers < f.morae || f.tritoneWalkUps > 0 ||
                 f.counterLines.Share() >= tovi::kit::kLargestCounterLineShare;
    }
    std::fflush(stdout);
    if (failed) throw CommandError("a song drops a mora, leaps a tritone or covers the voice");
}

void Setup(CLI::App& app) {
    auto* kit = app.add_subcommand("kit", "Work with the data kit");
    // Exactly one subcommand must follow, so a bare "kit" is a usage error and needs no callback
    // of its own.
    kit->require_subcommand(1);
    auto* check = kit->add_subcommand("check", "Check the music kit of a data folder");
    auto folder = std::make_shared<std::string>();
    check->add_option("DATA", *folder,
                      "data folder or its music folder (default: the installed one)");
    check->callback([folder] { RunCheck(*folder); });
    auto* measure =
        kit->add_subcommand("measure",
                            "Count what a song built from the kit sings and plays: morae and mora "
                            "markers, counter-lines over the voice, walk-ups");
    // Shared with the callback because parsing writes to both after this function has returned.
    auto songs = std::make_shared<std::vector<std::string>>();
    auto music = std::make_shared<std::string>();
    measure->add_option("SONG", *songs, "the .enka songs")->required();
    measure->add_option("--data", *music,
                        "data folder or its music folder (default: the installed one)");
    measure->callback([songs, music] { RunMeasure(*songs, *music); });
}

static CommandRegistrar reg("kit", &Setup);

}  // namespace
}  // namespace cli
