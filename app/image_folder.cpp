#include "app/image_folder.h"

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
    FreeScrambledData(data);
    return picture;
}

bool CImageFolder::Load(const USongData& song, const std::string& imageFolder) {
    ThemeNames names;
    if (!LookupTheme(song, names)) return false;
    background_ = LoadImageFile(JoinPath(JoinPath(imageFolder, "back"), names.background + ".pn_"));
    if (!background_) return false;

    std::vector<std::string> files;
    stage_.reset();
    if (ToviEnv().FindFiles(JoinPath(imageFolder, names.stageFolder), "*.pn_", files) > 0) {
        stage_ = LoadImageFile(files.front());
        if (!stage_) return false;
    }

    files.clear();
    const int found =
        ToviEnv().FindFiles(JoinPath(imageFolder, names.pictureFolder), "*.pn_", files);
    if (found == 0) return false;
    pictures_.clear();
    types_.clear();
    firstBIndex_ = -1;
    for (const std::string& file : files) {
        ui::Surface picture = LoadImageFile(file);
        if (!picture) return false;
        const int type = PictureType(GetFileTitle(file, ".pn_"));
        if (type == 2 && firstBIndex_ == -1) firstBIndex_ = static_cast<int>(pictures_.size());
        pictures_.push_back(std::move(picture));
        types_.push_back(type);
    }
    if (firstBIndex_ == -1) firstBIndex_ = 0;
    return true;
}

void CImageFolder::DrawBackgroundPicture(cairo_t* cr, double x, double y, double w, double h) {
    ui::PaintScaled(cr, background_.get(), x, y, w, h);
}

void CImageFolder::DrawSecondPicture(cairo_t* cr, double x, double y, double w, double h) {
    ui::PaintScaled(cr, stage_.get(), x, y, w, h);
}

void CImageFolder::DrawPicture(cairo_t* cr, int index, double x, double y, double w, double h,
                               double opacity) {
    if (index < 0 || index >= GetCount()) return;
    ui::PaintScaled(cr, pictures_[static_cast<size_t>(index)].get(), x, y, w, h, opacity);
}

void CImageFolder::DrawFrame(cairo_t* cr, int index, double x, double y, double w, double h,
                             double opacity) {
    const int type = (index >= 0 && index < GetCount()) ? types_[static_cast<size_t>(index)] : 255;
    int shown = index;
    if (type == 1) {
        DrawBackgroundPicture(cr, x, y, w, h);
    } else {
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
