// `tovilane kit check [DATA]`: checks a data folder's music kit (the
// installed one by default) and prints one line per broken rule.
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "cli/command.h"
#include "platform/settings/tovi_env.h"
#include "tools/kitbuild/kit_check.h"

namespace cli {
namespace {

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

void Setup(CLI::App& app) {
    auto* kit = app.add_subcommand("kit", "Work with the data kit");
    kit->require_subcommand(1);
    auto* check = kit->add_subcommand("check", "Check the music kit of a data folder");
    auto folder = std::make_shared<std::string>();
    check->add_option("DATA", *folder,
                      "data folder or its music folder (default: the installed one)");
    check->callback([folder] { RunCheck(*folder); });
}

static CommandRegistrar reg("kit", &Setup);

}  // namespace
}  // namespace cli
