/*
 * Builds the complete set of kit pictures and swaps it into place as one folder. ImageKitPlan
 * lists the files, and BuildImageKit takes them one at a time: paint, darken the lyric band,
 * measure its contrast, encode as PNG, scramble, write. The files go to a hidden folder next to
 * the target, and PutInPlace exchanges the two after the last one is written. Errors before that
 * point remove the hidden folder and leave the target untouched.
 */
#include "tools/imagekit/image_kit.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "foundation/scramble.h"
#include "theme/theme_table.h"
#include "tools/imagekit/lyric_band.h"

namespace tovi::imagekit {

namespace fs = std::filesystem;

namespace {

// Picture names of every picture folder: "_1a" shows over the background,
// "_2b" over the stage picture, and so on alternating, so a song that moves
// through the folder alternates between the two bases.
constexpr const char* kPictureSuffixes[] = {"_1a", "_2b", "_3a", "_4b"};

// Cairo may deliver one image in several calls, so each piece is appended; closure is the vector
// EncodePng passes in.
cairo_status_t AppendToVector(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

std::string ErrnoText() {
    return std::strerror(errno);
}

// Swaps the fresh folder into place; afterwards `fresh` names the old kit
// (or nothing, when there was none).
Status PutInPlace(const fs::path& fresh, const fs::path& target) {
    std::error_code ec;
    if (!fs::exists(target, ec)) {
        if (::rename(fresh.c_str(), target.c_str()) != 0)
            return Status::Fail(target.string() + ": " + ErrnoText());
        return Status::Ok();
    }
    // The exchange swaps both names in one step, so the target name exists throughout. Afterwards
    // fresh holds the old kit, which the caller deletes.
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
        return Status::Ok();
    // File systems without the exchange: move the old kit aside first.
    const fs::path aside = fresh.string() + ".old";
    fs::remove_all(aside, ec);
    if (::rename(target.c_str(), aside.c_str()) != 0)
        return Status::Fail(target.string() + ": " + ErrnoText());
    if (::rename(fresh.c_str(), target.c_str()) != 0) {
        // The text is taken before the old kit is moved back, because that rename may change
        // errno.
        const std::string error = target.string() + ": " + ErrnoText();
        ::rename(aside.c_str(), target.c_str());
        return Status::Fail(error);
    }
    ::rename(aside.c_str(), fresh.c_str());
    return Status::Ok();
}

}  // namespace

std::vector<KitPicture> ImageKitPlan() {
    std::vector<KitPicture> plan;
    for (int i = 0; i < themes::kBackgroundCount; ++i) {
        const std::string name = themes::BackgroundName(i);
        plan.push_back({"back/" + name + ".pn_", PictureRole::Background, name, name});
    }
    for (const std::string& folder : themes::StageFolders())
        plan.push_back({folder + "/" + folder + ".pn_", PictureRole::Stage, folder, folder});
    std::vector<std::string> pictureFolders = themes::PictureFolders();
    for (const std::string& special : themes::SpecialPictureFolders())
        pictureFolders.push_back(special);
    for (const std::string& folder : pictureFolders) {
        for (const char* suffix : kPictureSuffixes) {
            const std::string title = folder + suffix;
            // The last letter of the title decides the role: "_3a" goes over the background, "_4b"
            // over the stage picture.
            const bool overBackground = title.back() == 'a';
            plan.push_back({folder + "/" + title + ".pn_",
                            overBackground ? PictureRole::OverBackground : PictureRole::OverStage,
                            folder, title});
        }
    }
    return plan;
}

Result<std::vector<uint8_t>> EncodePng(cairo_surface_t* surface) {
    std::vector<uint8_t> bytes;
    const cairo_status_t status =
        cairo_surface_write_to_png_stream(surface, &AppendToVector, &bytes);
    if (status != CAIRO_STATUS_SUCCESS)
        return Result<std::vector<uint8_t>>::Fail(cairo_status_to_string(status));
    return bytes;
}

Status WritePlainFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out)
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    // Buffered data may not reach the file until close, so closing here lets the check below see a
    // late write error that the destructor would swallow.
    if (out) out.close();
    if (!out) return Status::Fail(path + ": cannot write");
    return Status::Ok();
}

Status BuildImageKit(const std::string& imageDir, uint16_t scrambleKey, const KitFileWriter& writer,
                     ImageKitReport* report) {
    ImageKitReport measured;
    // 21:1 is the contrast of white on black, the highest there is, so a picture with anything
    // lighter in its band lowers it and gets recorded.
    measured.minimumLyricContrast = 21;
    const fs::path target = fs::path(imageDir).lexically_normal();
    // A trailing slash leaves the path without a file name, so "data/image" is accepted and
    // "data/image/" is refused.
    if (target.filename().empty()) return Status::Fail(imageDir + ": not a folder name");
    // Lies in the target's parent folder because a rename cannot cross file systems. For
    // "data/image" and process 4711 this is "data/.image.new-4711".
    const fs::path fresh = target.parent_path() /
                           ("." + target.filename().string() + ".new-" + std::to_string(getpid()));
    std::error_code ec;
    // Clears what an earlier run with the same process id may have left behind.
    fs::remove_all(fresh, ec);

    // Each failure from here on returns through this, so the half-built folder is removed. It uses
    // its own error code, and the clean-up result does not replace the message.
    auto fail = [&](std::string message) {
        std::error_code ignored;
        fs::remove_all(fresh, ignored);
        return Status::Fail(std::move(message));
    };

    fs::create_directories(fresh, ec);
    if (ec) return fail(fresh.string() + ": " + ec.message());

    for (const KitPicture& picture : ImageKitPlan()) {
        const fs::path path = fresh / picture.relativePath;
        fs::create_directories(path.parent_path(), ec);
        if (ec) return fail(path.parent_path().string() + ": " + ec.message());

        cairo_surface_t* surface = PaintPicture(picture.role, picture.kindName, picture.seedName);
        // Must run before the measurement, so that the contrast is that of the picture as it will
        // be stored.
        KeepLyricBandDark(surface);
        const double contrast = LyricBandContrast(surface);
        if (contrast < measured.minimumLyricContrast) {
            measured.minimumLyricContrast = contrast;
            measured.lightestBand = picture.relativePath;
        }
        // A contrast equal to the minimum passes. This exit has to free the surface itself, as it
        // leaves before the shared destroy below.
        if (contrast < kMinimumLyricContrast) {
            cairo_surface_destroy(surface);
            char text[160];
            std::snprintf(text, sizeof text,
                          ": white lyrics would stand at %.2f:1 in the lyric band (at least %.1f:1 "
                          "needed)",
                          contrast, kMinimumLyricContrast);
            return fail(picture.relativePath + text);
        }
        Result<std::vector<uint8_t>> png = EncodePng(surface);
        cairo_surface_destroy(surface);
        if (!png) return fail(picture.relativePath + ": " + png.error().message);

        std::vector<uint8_t>& bytes = png.value();
        // Scrambled in place, so the writer receives the final bytes at the PNG's length.
        ScrambleBytes(bytes.data(), bytes.size(), bytes.data(), scrambleKey);
        if (Status written = writer(path.string(), bytes); !written)
            return fail(written.error().message);
    }

    if (Status placed = PutInPlace(fresh, target); !placed) return fail(placed.error().message);
    // On a first build there was no old kit and fresh has already been renamed away, so this finds
    // nothing to remove.
    fs::remove_all(fresh, ec);  // the previous kit, now out of the way
    // Filled in on success; after a failure the caller's report is unchanged.
    if (report) *report = measured;
    return Status::Ok();
}

}  // namespace tovi::imagekit
