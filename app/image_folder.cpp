/*
 * Loads the pictures a song's theme names and paints them, faded and scaled, into the picture
 * area. Load must succeed first; it replaces the background, the stage picture and the changing
 * pictures together with their types. DrawFrame then picks a base and a picture by type, and its
 * painting goes through Paint, which keeps one scaled copy per picture.
 */
#include "app/image_folder.h"

#include <cmath>

#include "app/layout.h"
#include "app/theme_table.h"
#include "foundation/scramble.h"
#include "platform/settings/tovi_env.h"

namespace tovi {

ui::Surface LoadImageFile(const std::string& path) {
    uint8_t* data = nullptr;
    size_t size = 0;
    if (LoadScrambledFile(path, &data, &size) != 0) return nullptr;
    if (!data) return ui::NewSurface(0, 0);  // an empty file: loaded, drawn as nothing
    ui::Surface picture = ui::DecodePicture(data, size);
    // The decoded surface is all that is kept; the raw bytes are freed whether or not decoding
    // worked.
    FreeScrambledData(data);
    return picture;
}

bool CImageFolder::Load(const USongData& song, const std::string& imageFolder) {
    problem_.clear();
    // Scaled copies are matched by size alone, so those of the previous song must go, or they
    // would be drawn for the new one at the same size.
    backgroundScaled_ = {};
    stageScaled_ = {};
    picturesScaled_.clear();
    ThemeNames names;
    if (!LookupTheme(song, names)) return Fail("the song's theme numbers name no pictures");
    const std::string back = JoinPath(JoinPath(imageFolder, "back"), names.background + ".pn_");
    background_ = LoadImageFile(back);
    if (!background_) return Fail("the background " + back + " is missing or unreadable");

    std::vector<std::string> files;
    stage_.reset();
    // The stage picture is optional: with no file found stage_ stays null and loading goes on. A
    // file that is found but cannot be decoded fails the load.
    if (ToviEnv().FindFiles(JoinPath(imageFolder, names.stageFolder), "*.pn_", files) > 0) {
        stage_ = LoadImageFile(files.front());
        if (!stage_) return Fail("the stage picture " + files.front() + " is unreadable");
    }

    files.clear();
    const std::string folder = JoinPath(imageFolder, names.pictureFolder);
    const int found = ToviEnv().FindFiles(folder, "*.pn_", files);
    if (found == 0) return Fail("the picture folder " + folder + " holds no pictures");
    pictures_.clear();
    types_.clear();
    firstBIndex_ = -1;
    for (const std::string& file : files) {
        ui::Surface picture = LoadImageFile(file);
        if (!picture) return Fail("the picture " + file + " is unreadable");
        const int type = PictureType(GetFileTitle(file, ".pn_"));
        // Taken before the push, so the present size is this picture's index. Types 1, 2, 2 give
        // 1.
        if (type == 2 && firstBIndex_ == -1) firstBIndex_ = static_cast<int>(pictures_.size());
        pictures_.push_back(std::move(picture));
        types_.push_back(type);
    }
    // Without a picture of type 2 the first picture serves as the substitute in DrawFrame.
    if (firstBIndex_ == -1) firstBIndex_ = 0;
    return true;
}

void CImageFolder::Paint(cairo_t* cr, const ui::Surface& picture, Scaled& scaled, double x,
                         double y, double w, double h, double opacity) {
    const int widthPx = static_cast<int>(std::lround(w));
    const int heightPx = static_cast<int>(std::lround(h));
    const bool standard = widthPx == kPictureArea.width && heightPx == kPictureArea.height;
    // Pictures at the standard size, and empty ones, skip the copy and are painted directly below.
    // That path also serves when no scaled copy could be made.
    if (!standard && ui::SurfaceWidth(picture.get()) > 0 && ui::SurfaceHeight(picture.get()) > 0) {
        // GOOD, not BEST: Cairo's BEST enlarges in blocks, GOOD smoothly
        // (and shrinks with a box filter).
        if (scaled.widthPx != widthPx || scaled.heightPx != heightPx || !scaled.surface)
            scaled = {widthPx, heightPx,
                      ui::ScaledCopy(picture.get(), widthPx, heightPx, CAIRO_FILTER_GOOD)};
        if (scaled.surface) {
            ui::PaintScaled(cr, scaled.surface.get(), x, y, w, h, opacity);
            return;
        }
    }
    ui::PaintScaled(cr, picture.get(), x, y, w, h, opacity);
}

void CImageFolder::DrawBackgroundPicture(cairo_t* cr, double x, double y, double w, double h) {
    Paint(cr, background_, backgroundScaled_, x, y, w, h);
}

void CImageFolder::DrawSecondPicture(cairo_t* cr, double x, double y, double w, double h) {
    Paint(cr, stage_, stageScaled_, x, y, w, h);
}

void CImageFolder::DrawPicture(cairo_t* cr, int index, double x, double y, double w, double h,
                               double opacity) {
    if (index < 0 || index >= GetCount()) return;
    const auto i = static_cast<size_t>(index);
    // Load empties the cache, so it is brought back to one entry per picture here, before it is
    // indexed.
    if (picturesScaled_.size() != pictures_.size()) picturesScaled_.resize(pictures_.size());
    Paint(cr, pictures_[i], picturesScaled_[i], x, y, w, h, opacity);
}

void CImageFolder::DrawFrame(cairo_t* cr, int index, double x, double y, double w, double h,
                             double opacity) {
    // An index out of range gets 255, which is neither 1 nor 2, so it is handled like any other
    // type and shows the substitute picture.
    const int type = (index >= 0 && index < GetCount()) ? types_[static_cast<size_t>(index)] : 255;
    int shown = index;
    // Type 1 is shown over the background, type 2 over black and the stage picture. Other types
    // use the second base, but show the picture at firstBIndex_ instead of their own: with types
    // 1, 2, 0, index 2 shows picture 1.
    if (type == 1) {
        DrawBackgroundPicture(cr, x, y, w, h);
    } else {
        // Black goes under the stage picture so that nothing of the previous frame shows where it
        // leaves the area bare. Save and restore give the caller back its own source.
        cairo_save(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_rectangle(cr, x, y, w, h);
        cairo_fill(cr);
        cairo_restore(cr);
        DrawSecondPicture(cr, x, y, w, h);
        if (type != 2) shown = firstBIndex_;
    }
    if (opacity >= 0.1) DrawPicture(cr, shown, x, y, w, h, opacity);
}

}  // namespace tovi
