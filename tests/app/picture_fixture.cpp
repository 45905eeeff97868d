/*
 * Draws small labelled pictures with cairo, encodes each as PNG in memory, scrambles the bytes and
 * writes them to disk. WriteImageKit decides which folders and files an image folder needs, partly
 * from the theme table, and calls WritePicture for each file. WritePicture makes no directories
 * itself, so each folder is created before its pictures.
 */
#include "tests/app/picture_fixture.h"

#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "app/theme_table.h"
#include "foundation/scramble.h"

namespace tovi::testing {
namespace {

// cairo hands over the PNG in pieces, so each call appends to the vector passed as `closure`; a
// status other than success would stop the encoding.
cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
    auto* bytes = static_cast<std::vector<unsigned char>*>(closure);
    bytes->insert(bytes->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

void WritePicture(const std::string& path, double r, double g, double b, const std::string& label) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 160, 112);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_paint(cr);
    // The disc takes the complement of the background, so 0.1, 0.15, 0.4 gives 0.9, 0.85, 0.6.
    cairo_set_source_rgb(cr, 1 - r, 1 - g, 1 - b);
    cairo_arc(cr, 80, 56, 30, 0, 6.283);
    cairo_fill(cr);
    if (!label.empty()) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_move_to(cr, 6, 16);
        cairo_set_font_size(cr, 12);
        cairo_show_text(cr, label.c_str());
    }
    cairo_destroy(cr);
    std::vector<unsigned char> bytes;
    cairo_surface_write_to_png_stream(surface, Append, &bytes);
    cairo_surface_destroy(surface);
    // Scrambles in place, source and destination being the same buffer, once the PNG is complete.
    ScrambleBytes(bytes.data(), bytes.size(), bytes.data(), GetScrambleKey());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

bool WriteImageKit(const std::string& imageFolder) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directories(fs::path(imageFolder) / "back", error);
    for (int i = 1; i <= kBackgroundCount; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "ebg%03d.pn_", i);
        WritePicture((fs::path(imageFolder) / "back" / name).string(), 0.1, 0.15, 0.4, name);
    }
    // Themes may share a folder name; the sets make each one be written once. The four names here
    // are added whatever the table holds.
    std::set<std::string> stages, pictures{"elv02", "elv03", "elv04", "elv05"};
    for (int i = 0; i < kThemeCount; ++i) {
        stages.insert(FindTheme(i)->stageFolder);
        pictures.insert(FindTheme(i)->pictureFolder);
    }
    for (const std::string& stage : stages) {
        fs::create_directories(fs::path(imageFolder) / stage, error);
        WritePicture((fs::path(imageFolder) / stage / (stage + ".pn_")).string(), 0.3, 0.05, 0.1,
                     stage);
    }
    for (const std::string& folder : pictures) {
        fs::create_directories(fs::path(imageFolder) / folder, error);
        // For elv02 the two files are elv02/elv02_1a.pn_ and elv02/elv02_2b.pn_.
        WritePicture((fs::path(imageFolder) / folder / (folder + "_1a.pn_")).string(), 0.7, 0.4,
                     0.1, folder + " a");
        WritePicture((fs::path(imageFolder) / folder / (folder + "_2b.pn_")).string(), 0.1, 0.5,
                     0.3, folder + " b");
    }
    return fs::exists(fs::path(imageFolder) / "back" / "ebg040.pn_");
}

}  // namespace tovi::testing
