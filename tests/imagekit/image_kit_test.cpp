/*
 * Checks the kit of scrambled pictures that the build left in the data directory, and further kits
 * built into scratch folders. The built kit is held against the names the theme table yields,
 * decoded file by file, rebuilt for a byte comparison and measured for lyric contrast. The scratch
 * builds cover a writer that fails midway, the replacement of an older kit and the scramble key.
 * Where pictures are decoded, the file is unscrambled into a buffer, cairo reads it from memory,
 * and the buffer is freed before the surface is examined.
 */
#include "tools/imagekit/image_kit.h"

#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/scramble.h"
#include "platform/settings/tovi_env.h"
#include "theme/theme_table.h"
#include "tools/imagekit/lyric_band.h"

namespace tovi::imagekit {
namespace {

namespace fs = std::filesystem;

const fs::path kBuiltKit = fs::path(TOVI_DATA_DIR) / "image";

fs::path ScratchDir(const std::string& name) {
    // The process id keeps test processes that run side by side apart. Anything left under the
    // same name is removed, so the caller starts with an empty folder.
    const fs::path dir = fs::path(testing::TempDir()) / (name + "." + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    // A file that cannot be opened gives an empty vector, not an error.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Relative path -> bytes of every file below `root`.
std::map<std::string, std::vector<uint8_t>> ReadTree(const fs::path& root) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] = ReadBytes(entry.path());
    return files;
}

// The picture type the viewer gives a file: 1 when the text from the
// title's first "_" holds an "a", else 2 when it holds a "b", else 255.
int PictureType(const fs::path& file) {
    // For "ecs001_1a.pn_" the title is "ecs001_1a" and the tail "_1a", which gives 1; a tail "_1b"
    // gives 2. Letters before the underscore do not count, and a tail with both letters gives 1
    // because "a" is looked for first.
    const std::string title = file.stem().string();
    const size_t underscore = title.find('_');
    if (underscore == std::string::npos) return 255;
    const std::string tail = title.substr(underscore);
    if (tail.find('a') != std::string::npos) return 1;
    if (tail.find('b') != std::string::npos) return 2;
    return 255;
}

// A read position in a buffer that belongs to the caller; the buffer must stay allocated until
// cairo has finished decoding.
struct PngReader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

cairo_status_t ReadPng(void* closure, unsigned char* out, unsigned int length) {
    auto* r = static_cast<PngReader*>(closure);
    // Compares with what is left instead of adding to the position, so the sum cannot overflow.
    // With 10 bytes, 8 of them read, a request for 4 fails as a whole and copies nothing.
    if (r->size - r->at < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, r->data + r->at, length);
    r->at += length;
    return CAIRO_STATUS_SUCCESS;
}

std::vector<fs::path> KitFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    // A missing folder gives an empty list, so the test reports its name; the directory iterator
    // would throw instead.
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file() && entry.path().extension() == ".pn_")
                files.push_back(entry.path());
    return files;
}

// The key the builder scrambled the kit with: the build's "ScrambleKey".
uint16_t BuildKey() {
    return ToviEnv().GetScrambleKey();
}

class BuiltImageKit : public testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so the tests may iterate over the
    // folder without checking for it.
    void SetUp() override { ASSERT_TRUE(fs::is_directory(kBuiltKit)) << kBuiltKit; }
};

// Every selection a song record can make names a background file, a stage
// folder with a picture, and a picture folder with pictures of both types.
TEST_F(BuiltImageKit, EveryNameTheThemeTableCanProduceIsThere) {
    std::set<std::string> stages, pictureFolders, backgrounds;
    // Samples, not all 256 values; the folder counts below rest on the names these reach.
    const uint8_t flags2[] = {0, 1, 128, 200, 251, 252, 253, 255};
    for (int a = 0; a < themes::kThemeCount; ++a)
        for (int b = -1; b < themes::kThemeCount; ++b)
            for (uint8_t flag1 : {0, 1})
                for (uint8_t flag2 : flags2) {
                    themes::ThemeSelection s;
                    ASSERT_TRUE(themes::LookupTheme(int8_t(a), int8_t(b), flag1, flag2, 0, s));
                    stages.insert(s.stageFolder);
                    pictureFolders.insert(s.pictureFolder);
                }
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int bg = 0; bg < 256; ++bg) {
        themes::ThemeSelection s;
        // Numbers that LookupTheme refuses are passed over, and the set folds repeated names into
        // one.
        if (themes::LookupTheme(0, -1, 0, 0, uint8_t(bg), s)) backgrounds.insert(s.background);
    }
    EXPECT_EQ(stages.size(), 27u);
    EXPECT_EQ(pictureFolders.size(), 28u);
    ASSERT_EQ(backgrounds.size(), 40u);
    // The set is sorted, so the first and last name together with the count of 40 pin down the
    // range.
    EXPECT_EQ(*backgrounds.begin(), "ebg001");
    EXPECT_EQ(*backgrounds.rbegin(), "ebg040");

    for (const std::string& name : backgrounds)
        EXPECT_TRUE(fs::is_regular_file(kBuiltKit / "back" / (name + ".pn_"))) << name;
    for (const std::string& folder : stages)
        EXPECT_FALSE(KitFiles(kBuiltKit / folder).empty()) << folder;
    for (const std::string& folder : pictureFolders) {
        std::set<int> types;
        for (const fs::path& file : KitFiles(kBuiltKit / folder)) types.insert(PictureType(file));
        EXPECT_TRUE(types.count(1)) << folder << " has no picture over the background";
        EXPECT_TRUE(types.count(2)) << folder << " has no picture over the stage";
        EXPECT_FALSE(types.count(255)) << folder << " has a picture that is never shown";
    }
}

TEST_F(BuiltImageKit, EveryFileIsAScrambledPngOfThePictureAreaSize) {
    size_t files = 0, bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kBuiltKit)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(entry.path().extension(), ".pn_");
        uint8_t* data = nullptr;
        size_t size = 0;
        // Zero means success and hands over a buffer that FreeScrambledData must release. The
        // check is fatal because there is nothing to decode without it.
        ASSERT_EQ(LoadScrambledFile(entry.path().string(), BuildKey(), &data, &size), 0);
        PngReader reader{data, size};
        cairo_surface_t* png = cairo_image_surface_create_from_png_stream(&ReadPng, &reader);
        // The surface holds its own decoded pixels, so the buffer can go as soon as the decoder
        // returns. After a failed decode cairo returns an error surface whose size reads as 0, and
        // the checks below fail without a crash.
        FreeScrambledData(data);
        EXPECT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
        EXPECT_EQ(cairo_image_surface_get_width(png), kPictureWidthPx);
        EXPECT_EQ(cairo_image_surface_get_height(png), kPictureHeightPx);
        // Backgrounds are drawn without clearing what the last frame left, so
        // they (and the stage pictures) must cover every pixel.
        const std::string folder = entry.path().parent_path().filename().string();
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the name begins with "est". Cairo loads a PNG without transparency as RGB24 and one with
        // alpha as ARGB32.
        if (folder == "back" || folder.rfind("est", 0) == 0) {
            EXPECT_EQ(cairo_image_surface_get_format(png), CAIRO_FORMAT_RGB24)
                << "a base picture with transparent pixels";
        }
        cairo_surface_destroy(png);
        ++files;
        bytes += size;
    }
    // Compares against the builder's own plan, so a missing file and a stray one both show up.
    EXPECT_EQ(files, ImageKitPlan().size());
    // The limit is 15 MiB, or 15,728,640 bytes, summed over the unscrambled sizes.
    EXPECT_LT(bytes, 15u << 20) << "the image kit should stay small";
}

// A second build, in this process, gives the bytes the build's own run of
// the builder wrote.
TEST_F(BuiltImageKit, BuildingAgainGivesTheSameBytes) {
    const fs::path scratch = ScratchDir("imagekit-again");
    ASSERT_TRUE(BuildImageKit((scratch / "image").string(), BuildKey()));
    const auto rebuilt = ReadTree(scratch / "image");
    const auto built = ReadTree(kBuiltKit);
    // With equal counts, finding each built path among the rebuilt ones is enough to prove that
    // both trees hold the same names.
    ASSERT_EQ(rebuilt.size(), built.size());
    for (const auto& [path, bytes] : built) {
        const auto it = rebuilt.find(path);
        ASSERT_NE(it, rebuilt.end()) << path;
        EXPECT_TRUE(it->second == bytes) << path << " differs";
    }
    fs::remove_all(scratch);
}

TEST(ImageKitBuild, AFailedBuildLeavesThePreviousKitAsItWas) {
    const fs::path scratch = ScratchDir("imagekit-fail");
    const fs::path image = scratch / "image";
    ASSERT_TRUE(BuildImageKit(image.string(), 0x1234));
    // A file of an older kit that the new one no longer has.
    { std::ofstream(image / "ecs001" / "ecs001_9a.pn_") << "old"; }
    // Taken after the stray file went in, so the later comparison also shows that a failed build
    // does not tidy the old kit.
    const auto before = ReadTree(image);

    int written = 0;
    // Nineteen files are really written before the twentieth reports an error, so the build breaks
    // off with a partial result on disk.
    auto failOnTwentieth = [&](const std::string& path, const std::vector<uint8_t>& bytes) {
        if (++written == 20) return Status::Fail(path + ": disk full");
        return WritePlainFile(path, bytes);
    };
    const Status failed = BuildImageKit(image.string(), 0x1234, failOnTwentieth);
    EXPECT_FALSE(failed);
    EXPECT_NE(failed.error().message.find("disk full"), std::string::npos)
        << failed.error().message;
    EXPECT_TRUE(ReadTree(image) == before);
    // Nothing of the failed attempt is left beside the kit.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch), fs::directory_iterator()), 1);

    // A build that succeeds replaces the whole folder: the stale file goes.
    ASSERT_TRUE(BuildImageKit(image.string(), 0x1234));
    EXPECT_FALSE(fs::exists(image / "ecs001" / "ecs001_9a.pn_"));
    EXPECT_TRUE(fs::exists(image / "ecs001" / "ecs001_1a.pn_"));
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch), fs::directory_iterator()), 1);
    fs::remove_all(scratch);
}

// The key given is the key used: the same picture under two keys differs
// by exactly the XOR of the keys.
TEST(ImageKitBuild, ScramblesWithTheGivenKey) {
    const fs::path scratch = ScratchDir("imagekit-key");
    ASSERT_TRUE(BuildImageKit((scratch / "a").string(), 0x0000));
    ASSERT_TRUE(BuildImageKit((scratch / "b").string(), 0xA55A));
    // XOR with the key 0 changes nothing, so this kit holds plain PNG files, as the signature
    // check below confirms.
    const std::vector<uint8_t> plain = ReadBytes(scratch / "a" / "back" / "ebg001.pn_");
    const std::vector<uint8_t> scrambled = ReadBytes(scratch / "b" / "back" / "ebg001.pn_");
    ASSERT_EQ(plain.size(), scrambled.size());
    // Fatal, because the memcmp below reads eight bytes.
    ASSERT_GE(plain.size(), 8u);
    EXPECT_EQ(std::memcmp(plain.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    std::vector<uint8_t> unscrambled(scrambled.size());
    // XOR undoes itself, so scrambling a second time with the same key restores the plain bytes.
    ScrambleBytes(scrambled.data(), scrambled.size(), unscrambled.data(), 0xA55A);
    EXPECT_TRUE(unscrambled == plain);
    fs::remove_all(scratch);
}

// White lyrics stay legible over every picture of the built kit, and over
// each picture drawn on the lightest base of its kind.
TEST_F(BuiltImageKit, WhiteLyricsStandAtTheMinimumContrastOverEveryPicture) {
    // The caller owns the returned surface. The check inside is non-fatal because a fatal one
    // returns without a value, which a lambda that returns a surface cannot do.
    auto load = [](const fs::path& path) {
        uint8_t* data = nullptr;
        size_t size = 0;
        EXPECT_EQ(LoadScrambledFile(path.string(), BuildKey(), &data, &size), 0) << path;
        PngReader reader{data, size};
        cairo_surface_t* png = cairo_image_surface_create_from_png_stream(&ReadPng, &reader);
        FreeScrambledData(data);
        return png;
    };
    std::map<std::string, cairo_surface_t*> lightestBase;  // "back" or "est"
    std::map<std::string, double> lightestContrast;
    std::vector<std::pair<fs::path, cairo_surface_t*>> overlays;
    double minimum = 21;
    for (const auto& entry : fs::recursive_directory_iterator(kBuiltKit)) {
        if (!entry.is_regular_file()) continue;
        cairo_surface_t* png = load(entry.path());
        const double contrast = LyricBandContrast(png);
        EXPECT_GE(contrast, kMinimumLyricContrast) << entry.path();
        minimum = std::min(minimum, contrast);
        const std::string folder = entry.path().parent_path().filename().string();
        const std::string base = folder == "back"              ? "back"
                                 : folder.rfind("est", 0) == 0 ? "est"
                                                               : "";
        if (base.empty()) {
            // Overlays stay loaded until the second loop, since the lightest bases are known only
            // after the whole kit has been read.
            overlays.emplace_back(entry.path(), png);
        } else if (!lightestBase.count(base) || contrast < lightestContrast[base]) {
            // The lowest contrast against white marks the lightest base. The one it displaces is
            // destroyed here, before its pointer is overwritten.
            if (lightestBase.count(base)) cairo_surface_destroy(lightestBase[base]);
            lightestBase[base] = png;
            lightestContrast[base] = contrast;
        } else {
            cairo_surface_destroy(png);
        }
    }
    // Both kinds must be present: the lookup by key below would otherwise insert a null surface
    // and paint from it.
    ASSERT_EQ(lightestBase.size(), 2u);
    for (auto& [path, picture] : overlays) {
        cairo_surface_t* shown =
            cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPictureWidthPx, kPictureHeightPx);
        cairo_t* cr = cairo_create(shown);
        // Type 1 pictures lie over a background, the others over a stage, so each is tried on the
        // base it is shown with.
        cairo_set_source_surface(cr, lightestBase[PictureType(path) == 1 ? "back" : "est"], 0, 0);
        cairo_paint(cr);
        cairo_set_source_surface(cr, picture, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        EXPECT_GE(LyricBandContrast(shown), kMinimumLyricContrast) << path;
        cairo_surface_destroy(shown);
        cairo_surface_destroy(picture);
    }
    for (auto& [name, surface] : lightestBase) cairo_surface_destroy(surface);
    std::printf("lowest lyric band contrast in the kit: %.2f:1\n", minimum);
}

}  // namespace
}  // namespace tovi::imagekit
