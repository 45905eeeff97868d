// `tovilane compose SONG.txt -o FILE.enka [--personal] [--data DIR]`: writes
// a valid song file from a text description (kit/sample/README.md).
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "cli/command.h"
#include "compose/song_compose.h"
#include "foundation/input_file.h"
#include "platform/settings/tovi_env.h"

namespace cli {
namespace {

struct ComposeOptions {
    std::string song;
    std::string output;
    std::string data;
    bool personal = false;
};

void Setup(CLI::App& app) {
    auto options = std::make_shared<ComposeOptions>();
    auto* compose = app.add_subcommand("compose", "Write a song file from a text description");
    compose->add_option("SONG", options->song, "the song description (UTF-8 text)")->required();
    compose->add_option("-o,--output", options->output, "the song file to write")->required();
    compose->add_option("--data", options->data,
                        "data folder whose music kit to use (default: the installed one)");
    compose->add_flag("--personal", options->personal,
                      "fill the personal fields, to test their blanking");
    compose->callback([options] {
        // The description is outside input: what is not a regular file is
        // refused here, before the composer opens it and could wait on a FIFO.
        const tovi::Result<int> probe = tovi::OpenInputFile(options->song);
        if (!probe) throw CommandError(probe.error().message);
        ::close(*probe);
        const std::string music =
            options->data.empty() ? tovi::ToviEnv().GetMusicPath() : options->data;
        const auto status =
            tovi::kit::ComposeSongFile(options->song, music, options->output,
                                       tovi::ToviEnv().GetDigestSalt(), options->personal);
        if (!status) throw CommandError(status.error().message);
    });
}

static CommandRegistrar reg("compose", &Setup);

}  // namespace
}  // namespace cli
