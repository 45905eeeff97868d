// `tovilane`: the command-line companion of the viewer.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "foundation/scramble.h"
#include "platform/settings/tovi_env.h"

namespace cli {
namespace {

std::vector<std::pair<std::string, CommandSetup>>& Registry() {
    static std::vector<std::pair<std::string, CommandSetup>> commands;
    return commands;
}

}  // namespace

CommandRegistrar::CommandRegistrar(const char* name, CommandSetup setup) {
    Registry().emplace_back(name, setup);
}

}  // namespace cli

int main(int argc, char** argv) {
    // Every data file the commands read or write is scrambled with the
    // installation's key; it is set once, before any command runs.
    tovi::SetScrambleKey(tovi::ToviEnv().GetScrambleKey());
    CLI::App app{"tovilane: inspect, compose, export and render .enka songs", "tovilane"};
    app.require_subcommand(1);
    auto commands = cli::Registry();
    std::sort(commands.begin(), commands.end());
    for (const auto& [name, setup] : commands) setup(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    } catch (const cli::CommandError& e) {
        std::fprintf(stderr, "tovilane: %s\n", e.what());
        return e.ExitCode();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tovilane: %s\n", e.what());
        return 1;
    }
    return 0;
}
