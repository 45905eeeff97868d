// `tovilane timeline FILE`: the lyric display segments of a song, as the
// viewer shows them during playback.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/command.h"
#include "cli/song_loading.h"
#include "cli/song_print.h"

namespace cli {
namespace {

// Numbers outside 0..3 still print a row, under the name "unknown".
const char* KindName(int kind) {
    switch (kind) {
        case 0:
            return "lead-in";
        case 1:
            return "phrase";
        case 2:
            return "interlude";
        case 3:
            return "ending";
        default:
            return "unknown";
    }
}

struct TimelineOptions {
    std::string path;
    bool json = false;
};

void RunTimeline(const TimelineOptions& options) {
    // The segments are reached through the song inside loaded, so it stays a local for the whole
    // function.
    LoadedSong loaded = LoadSongForCommand(options.path);
    const tovi::CSegmentInfoArray& segments = loaded.song->GetVocalGenerator()->GetSegments();
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < segments.GetCount(); ++i) {
        const tovi::CSegmentInfo* s = segments.GetAt(i);
        // Converted before either output: nlohmann's dump() throws on strings that are not valid
        // UTF-8, and the segment text is Shift-JIS.
        const std::string text = cli::DisplayText(s->text);
        if (options.json) {
            list.push_back({{"kind", KindName(s->kind)},
                            {"startMs", s->startMs},
                            {"endMs", s->endMs},
                            {"displayStartMs", s->displayStartMs},
                            {"displayEndMs", s->displayEndMs},
                            {"text", text}});
        } else {
            // The first column is nine wide to fit "interlude", the longest kind name.
            std::printf("%-9s %8d %8d %8d %8d  %s\n", KindName(s->kind), s->startMs, s->endMs,
                        s->displayStartMs, s->displayEndMs, text.c_str());
        }
    }
    // Printed after the loop so the output is one array; a song without segments gives "[]".
    if (options.json) std::printf("%s\n", list.dump(2).c_str());
}

void Setup(CLI::App& app) {
    // CLI11 fills path and json through references during parsing, after Setup has returned. The
    // shared pointer captured by the callback keeps them alive until then.
    auto options = std::make_shared<TimelineOptions>();
    CLI::App* sub = app.add_subcommand("timeline", "print the lyric segments of a song (ms)");
    sub->add_option("FILE", options->path, "the .enka song")->required();
    sub->add_flag("--json", options->json, "one JSON array of segments");
    sub->callback([options] { RunTimeline(*options); });
}

// Runs during static initialisation, so the command is in the registry before main reads it.
const CommandRegistrar registrar("timeline", &Setup);

}  // namespace
}  // namespace cli
