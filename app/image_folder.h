// The pictures of one song (background, stage picture, the changing
// pictures of its theme), loaded from the installation's image folder and
// drawn into the picture area with fades. At any size but the standard
// picture area's, each picture is scaled once with a smoothing filter and
// kept at that size, so that a fade step on a big screen is one plain copy.
// Main-loop thread only.
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

#include "platform/ui/picture.h"
#include "record/song_record.h"

namespace tovi {

class CImageFolder {
  public:
    CImageFolder() = default;
    CImageFolder(const CImageFolder&) = delete;
    CImageFolder& operator=(const CImageFolder&) = delete;
    virtual ~CImageFolder() = default;

    // Below `imageFolder` (the environment's image path). False when the
    // theme is unknown or any needed picture file cannot be read.
    virtual bool Load(const USongData& song, const std::string& imageFolder);
    // After a failed Load: what was missing or unreadable.
    const std::string& GetProblem() const { return problem_; }

    void DrawBackgroundPicture(cairo_t* cr, double x, double y, double widthPx, double heightPx);
    void DrawSecondPicture(cairo_t* cr, double x, double y, double widthPx, double heightPx);
    void DrawPicture(cairo_t* cr, int index, double x, double y, double widthPx, double heightPx,
                     double opacity);
    // The picture area during playback: the base for the picture's role,
    // then the picture at `opacity` (nothing of it below 0.1).
    void DrawFrame(cairo_t* cr, int index, double x, double y, double widthPx, double heightPx,
                   double opacity);

    int GetCount() const { return static_cast<int>(pictures_.size()); }
    int GetType(int index) const { return types_.at(static_cast<size_t>(index)); }
    int FirstBIndex() const { return firstBIndex_; }
    bool HasStagePicture() const { return stage_ != nullptr; }

  private:
    // A picture scaled to one size, made on first use.
    struct Scaled {
        int widthPx = 0, heightPx = 0;
        ui::Surface surface;
    };
    void Paint(cairo_t* cr, const ui::Surface& picture, Scaled& scaled, double x, double y,
               double widthPx, double heightPx, double opacity = 1.0);
    bool Fail(std::string problem) {
        problem_ = std::move(problem);
        return false;
    }
    std::string problem_;
    int firstBIndex_ = 0;
    ui::Surface background_;
    ui::Surface stage_;
    std::vector<ui::Surface> pictures_;
    std::vector<int> types_;
    Scaled backgroundScaled_, stageScaled_;
    std::vector<Scaled> picturesScaled_;  // parallel to pictures_
};

// A scrambled picture file decoded; null when the file cannot be read.
ui::Surface LoadImageFile(const std::string& path);

}  // namespace tovi
