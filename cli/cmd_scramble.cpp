// `tovilane scramble IN OUT` and `tovilane unscramble IN OUT`: scrambled
// data files in both directions, with the key of the "ScrambleKey"
// setting. The output is written atomically; on failure nothing is left.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "foundation/atomic_file.h"
#include "foundation/input_file.h"
#include "foundation/result.h"
#include "foundation/scramble.h"
#include "platform/settings/tovi_env.h"

namespace cli {
namespace {

// Converts a file to or from its scrambled form under the 16-bit key from the settings. Both
// directions hold the whole content in memory and write the output only once reading and
// conversion are done. AddCommand builds the subcommand for each, and they differ in the run
// function it is given.
struct Paths {
    std::string in, out;
};

std::vector<uint8_t> ReadPlain(const std::string& path) {
    auto bytes = tovi::ReadInputFile(path);
    // Failures of the Result-style helpers become CommandError here, so callers need no check of
    // their own.
    if (!bytes) throw CommandError(bytes.error().message);
    return std::move(*bytes);
}

void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    const tovi::Status written = tovi::WriteFileAtomically(path, bytes.data(), bytes.size());
    if (!written) throw CommandError(written.error().message);
}

void RunScramble(const Paths& paths) {
    const uint16_t key = tovi::ToviEnv().GetScrambleKey();
    std::vector<uint8_t> bytes = ReadPlain(paths.in);
    // Source and destination are the same buffer: the bytes are scrambled in place and their
    // number stays the same.
    tovi::ScrambleBytes(bytes.data(), bytes.size(), bytes.data(), key);
    Write(paths.out, bytes);
}

void RunUnscramble(const Paths& paths) {
    const uint16_t key = tovi::ToviEnv().GetScrambleKey();
    uint8_t* data = nullptr;
    size_t size = 0;
    std::string openError;
    // On success the loader hands over a buffer that this function must release with
    // FreeScrambledData.
    const int32_t result = tovi::LoadScrambledFile(paths.in, key, &data, &size, &openError);
    if (result == tovi::kResultOpenFailed) throw CommandError(openError);
    if (result == tovi::kResultReadFailed) throw CommandError("cannot read " + paths.in);
    // Open and read failures are handled above, so every other code is reported as lack of memory.
    if (result != tovi::kResultOk) throw CommandError("out of memory reading " + paths.in);
    std::vector<uint8_t> bytes(data, data + size);
    // Released before Write, which may throw and would otherwise skip this call.
    tovi::FreeScrambledData(data);
    Write(paths.out, bytes);
}

void AddCommand(CLI::App& app, const char* name, const char* help, void (*run)(const Paths&)) {
    // The bound options and the callback outlive this function, so the callback shares ownership
    // of the paths.
    auto paths = std::make_shared<Paths>();
    CLI::App* command = app.add_subcommand(name, help);
    command->add_option("IN", paths->in, "the file to read")->required();
    command->add_option("OUT", paths->out, "the file to write")->required();
    command->callback([paths, run] { run(*paths); });
}

void SetupScramble(CLI::App& app) {
    AddCommand(app, "scramble", "write a scrambled data file (.mi_, .dl_, .pn_) from plain bytes",
               &RunScramble);
}

void SetupUnscramble(CLI::App& app) {
    AddCommand(app, "unscramble", "write the plain bytes of a scrambled data file", &RunUnscramble);
}

CommandRegistrar scrambleReg("scramble", &SetupScramble);
CommandRegistrar unscrambleReg("unscramble", &SetupUnscramble);

}  // namespace
}  // namespace cli
