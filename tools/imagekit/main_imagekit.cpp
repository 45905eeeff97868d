// tovi-imagekit: draws the image kit into a data folder's "image" folder
// and writes the theme table the viewer embeds.
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "foundation/atomic_file.h"
#include "platform/settings/tovi_env.h"
#include "theme/theme_table.h"
#include "tools/imagekit/image_kit.h"

// Returns 0 when everything was written and 1 when the theme table or the kit failed, with the
// reason on stderr.
int main(int argc, char** argv) {
    CLI::App app{"Draws the image kit and writes the theme table"};
    std::string imageDir;
    std::string themeTable;
    app.add_option("--out", imageDir, "the image folder to (re)build")->required();
    app.add_option("--theme-table", themeTable, "where to write the THEMETABLE bytes");
    // This macro returns from main by itself on a bad command line or a help request, so nothing
    // is written in those cases.
    CLI11_PARSE(app, argc, argv);

    // The pictures are written scrambled with the installation's key.
    const uint16_t key = tovi::ToviEnv().GetScrambleKey();

    // The table is optional and comes first: if writing it fails, the image folder has not been
    // touched yet.
    if (!themeTable.empty()) {
        const std::vector<uint8_t> blob = tovi::themes::BuildThemeTableBlob();
        if (tovi::Status s = tovi::WriteFileAtomically(themeTable, blob.data(), blob.size()); !s) {
            std::fprintf(stderr, "tovi-imagekit: %s\n", s.error().message.c_str());
            return 1;
        }
    }
    tovi::imagekit::ImageKitReport report;
    if (tovi::Status s =
            tovi::imagekit::BuildImageKit(imageDir, key, tovi::imagekit::WritePlainFile, &report);
        !s) {
        std::fprintf(stderr, "tovi-imagekit: %s\n", s.error().message.c_str());
        return 1;
    }
    // The report is read only after BuildImageKit has succeeded, since that call is what fills it.
    std::printf(
        "tovi-imagekit: white lyrics stand at %.2f:1 or more in every lyric band "
        "(lowest: %s)\n",
        report.minimumLyricContrast, report.lightestBand.c_str());
    return 0;
}
