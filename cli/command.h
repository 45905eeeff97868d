// Subcommands of `tovilane` register themselves here, one file each, so a
// new command never touches main.cpp.
#pragma once

#include <stdexcept>
#include <string>

namespace CLI {
class App;
}

namespace cli {

// Thrown by a subcommand to end the program with one line on stderr.
class CommandError : public std::runtime_error {
  public:
    explicit CommandError(const std::string& message, int exitCode = 1)
        : std::runtime_error(message), exitCode_(exitCode) {}
    int ExitCode() const { return exitCode_; }

  private:
    int exitCode_;
};

using CommandSetup = void (*)(CLI::App& app);

// `static cli::CommandRegistrar reg("name", &Setup);` in a command's file:
// Setup adds the subcommand and its callback to the application.
struct CommandRegistrar {
    CommandRegistrar(const char* name, CommandSetup setup);
};

}  // namespace cli
