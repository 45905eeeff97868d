// The image kit: every picture the theme table can ask for, drawn,
// encoded as PNG, scrambled and written below the data kit's "image"
// folder:
//   back/ebg001.pn_ .. back/ebg040.pn_      backgrounds
//   estNNN/estNNN.pn_                        one stage picture per stage folder
//   <picture folder>/<folder>_1a.pn_ ...     pictures; "_…a" names show over the
//                                            background, "_…b" over the stage picture
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "tools/imagekit/scene_painter.h"

namespace tovi::imagekit {

struct KitPicture {
    std::string relativePath;  // below the image folder, "/"-separated
    PictureRole role;
    std::string kindName;  // chooses the scene: the folder or background name
    std::string seedName;  // chooses the layout: the file's title
};

// Every file of the kit, in the order they are written.
std::vector<KitPicture> ImageKitPlan();

// The surface as PNG bytes.
Result<std::vector<uint8_t>> EncodePng(cairo_surface_t* surface);

// Writes one finished file; the default writes it plainly (the whole kit is
// put in place at once afterwards).
using KitFileWriter =
    std::function<Status(const std::string& path, const std::vector<uint8_t>& bytes)>;
Status WritePlainFile(const std::string& path, const std::vector<uint8_t>& bytes);

// What a build measured: the lowest contrast of white lyric text against
// any picture's lyric band, and the picture that has it.
struct ImageKitReport {
    double minimumLyricContrast = 0;
    std::string lightestBand;  // relative path
};

// Builds the whole kit into a fresh folder beside `imageDir` and then puts
// it in place of `imageDir` in one rename, so readers see the old kit or the
// new one, never a mix. On failure the fresh folder is removed and
// `imageDir` is left as it was. A picture whose lyric band stays below
// kMinimumLyricContrast fails the build.
Status BuildImageKit(const std::string& imageDir, uint16_t scrambleKey,
                     const KitFileWriter& writer = WritePlainFile,
                     ImageKitReport* report = nullptr);

}  // namespace tovi::imagekit
