// tovi-dlsconv: builds the instrument collection files of the data kit from
// a General MIDI SoundFont 2 file. Each file is written scrambled (or plain
// with --plain) to a temporary name and renamed when complete, so a failed
// run leaves the previous kit in place.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "foundation/atomic_file.h"
#include "foundation/scramble.h"
#include "tools/dlsconv/convert.h"
#include "tools/dlsconv/kit_picks.h"

namespace {

// Sets *error on failure and leaves it alone on success.
bool WriteWhole(const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
                std::string* error) {
    if (tovi::WriteFileAtomically(path.string(), bytes.data(), bytes.size())) return true;
    *error = "cannot write " + path.string();
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tovi::dlsconv;
    CLI::App app{
        "Converts General MIDI SoundFont presets into the kit's DLS instrument collections."};
    std::string sf2Path = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    std::string outDir;
    std::string only;
    bool plain = false;
    bool quiet = false;
    app.add_option("--sf2", sf2Path, "SoundFont 2 file to read");
    app.add_option("--out", outDir, "folder to write the collection files to")->required();
    app.add_option("--only", only, "write only this collection file");
    app.add_flag("--plain", plain, "write plain DLS (\"<name>.dls\") instead of scrambled files");
    app.add_flag("--quiet", quiet, "print nothing but errors");
    // The macro returns from main by itself when parsing stops, as it does for --help or a missing
    // --out.
    CLI11_PARSE(app, argc, argv);

    const auto started = std::chrono::steady_clock::now();
    // Declared outside the loop because the preset pointers found below point into it, and one
    // parsed file serves each pick.
    Sf2File sf2;
    std::string error;
    if (!sf2.Open(sf2Path, &error)) {
        std::fprintf(stderr, "tovi-dlsconv: %s\n", error.c_str());
        return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);

    size_t totalBytes = 0;
    int written = 0;
    for (const KitPick& pick : kKitPicks) {
        // Compares the full file name from the table, before --plain changes the extension, so
        // --only takes the same name in both modes.
        if (!only.empty() && only != pick.file) continue;
        // The bank and program looked up here are those of the SoundFont; the number passed to
        // AppendPreset below is pick.program, which is a separate field and may differ.
        const Sf2Preset* preset = sf2.FindPreset(pick.sf2Bank, pick.sf2Program);
        if (preset == nullptr) {
            std::fprintf(stderr, "tovi-dlsconv: %s: no preset %u:%u in %s\n",
                         std::string(pick.file).c_str(), pick.sf2Bank, pick.sf2Program,
                         sf2Path.c_str());
            return 1;
        }
        // Starts empty for each pick, so one file's instruments and waves do not carry over into
        // the next.
        DlsCollection collection;
        collection.name = std::string(pick.file);
        collection.comment = "Tovilane instrument kit: " + std::string(pick.sound) +
                             ", converted from \"" + preset->name + "\" of " +
                             std::filesystem::path(sf2Path).filename().string();
        // Bank 128 is where SoundFont files keep General MIDI percussion, so the comparison tells
        // the converter that this pick is a drum kit.
        if (!AppendPreset(sf2, *preset, pick.program, pick.sf2Bank == 128, &collection, &error)) {
            std::fprintf(stderr, "tovi-dlsconv: %s: %s\n", std::string(pick.file).c_str(),
                         error.c_str());
            return 1;
        }
        std::vector<uint8_t> bytes = WriteDls(collection);
        std::filesystem::path target = std::filesystem::path(outDir) / std::string(pick.file);
        if (plain) {
            target.replace_extension(".dls");
        } else {
            // Source and destination are the same buffer, so the bytes are scrambled in place and
            // the length stays the same. This has to come after WriteDls, which still patches
            // sizes and offsets in the plain bytes.
            tovi::ScrambleBytes(bytes.data(), bytes.size(), bytes.data(),
                                tovi::kDefaultScrambleKey);
        }
        if (!WriteWhole(target, bytes, &error)) {
            std::fprintf(stderr, "tovi-dlsconv: %s\n", error.c_str());
            return 1;
        }
        totalBytes += bytes.size();
        ++written;
        if (!quiet) {
            // Reads instruments[0], which relies on a successful AppendPreset having added an
            // instrument to the empty collection.
            std::printf(
                "%-20s program %3u  from %3u:%-3u %-22s %3zu regions %3zu waves %8zu bytes\n",
                std::string(pick.file).c_str(), pick.program, pick.sf2Bank, pick.sf2Program,
                preset->name.c_str(), collection.instruments[0].regions.size(),
                collection.waves.size(), bytes.size());
        }
    }
    // Without this check a mistyped --only would skip each pick and still end with status 0.
    if (!only.empty() && written == 0) {
        std::fprintf(stderr, "tovi-dlsconv: no collection file is named %s\n", only.c_str());
        return 1;
    }
    // The steady clock does not jump when the system time is set, so the difference is a true
    // duration.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!quiet)
        std::printf("%d files, %.1f MB in %.2f s\n", written, totalBytes / 1048576.0, seconds);
    return 0;
}
