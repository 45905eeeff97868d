// The viewer's logic that needs no display: command line, geometry at the
// standard size and any other, fades and wipes, the lyric cue, themes and
// picture folders, button states, strings, and the single-instance channel.
#include <gtest/gtest.h>
#include <hb-ot.h>
#include <pango/pangocairo.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "app/app_strings.h"
#include "app/art.h"
#include "app/big_screen.h"
#include "app/bitmap_button.h"
#include "app/image_folder.h"
#include "app/layout.h"
#include "app/lyric_preview.h"
#include "app/main_wnd.h"
#include "app/option_parser.h"
#include "app/text_fit.h"
#include "app/theme_table.h"
#include "app/tovi_app.h"
#include "app/volume.h"
#include "platform/ui/instance_socket.h"
#include "tests/app/picture_fixture.h"
#include "voice/segment_info.h"

namespace tovi {
namespace {

namespace fs = std::filesystem;

// Gives a test an empty folder of its own: the process number in the name keeps parallel runs
// apart, and clearing it first means files from an earlier run cannot change a result. Nothing
// removes it afterwards.
fs::path FreshFolder(const std::string& name) {
    const fs::path folder =
        fs::path(::testing::TempDir()) / ("tovi-app-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Each row runs a new parser for a single Next(), since the first result already decides between
// an option and a file.
TEST(ViewerCommandLine, OptionsEndTheProgramAndTheFirstOtherArgumentIsTheFile) {
    struct Case {
        std::vector<const char*> args;
        int firstResult;   // what the single scan returns
        const char* file;  // the argument at the next index, or null
    };
    const Case cases[] = {
        {{"viewer", "-h"}, 'h', nullptr},
        {{"viewer", "-H", "song.enka"}, 'H', nullptr},
        {{"viewer", "/?"}, '?', nullptr},
        {{"viewer", "-x"}, '?', nullptr},
        {{"viewer", "song.enka"}, -1, "song.enka"},
        {{"viewer", "-", "song.enka"}, -1, "song.enka"},
        {{"viewer", "--", "-h"}, -1, "-h"},
        {{"viewer"}, -1, nullptr},
        {{"viewer", "/h"}, 'h', nullptr},
        {{"viewer", "/H"}, 'H', nullptr},
        // A desktop entry passes absolute paths: those are files, not "/" options.
        {{"viewer", "/home/me/song.enka"}, -1, "/home/me/song.enka"},
        {{"viewer", "/x"}, -1, "/x"},
        {{"viewer", "/?x"}, -1, "/?x"},
        {{"viewer", "--", "/home/me/a.enka"}, -1, "/home/me/a.enka"},
        {{"viewer", "--", "--"}, -1, "--"},
    };
    for (const Case& c : cases) {
        // The '?' in the option list is a real option, yet an unlisted letter such as -x also
        // comes back as '?', so the caller cannot tell the two apart.
        OptionParser parser(static_cast<int>(c.args.size()), c.args.data(), "hH?");
        EXPECT_EQ(parser.Next(), c.firstResult) << c.args.back();
        // After an option there is no file to look for, so the file column is null and unused in
        // those rows, even for "-H song.enka".
        if (c.firstResult != -1) continue;
        const int index = parser.NextIndex();
        // With no file the index equals the argument count. The vectors here have no null after
        // the last argument, so the bound must be tested before indexing.
        const char* file = index < static_cast<int>(c.args.size()) ? c.args[index] : nullptr;
        if (c.file)
            EXPECT_STREQ(file, c.file);
        else
            EXPECT_EQ(file, nullptr);
    }
}

TEST(ViewerCommandLine, ClustersAndOptionArguments) {
    // The first cluster gives h, then '?' for the unlisted x without dropping the rest, then o,
    // which ends its cluster and so takes the whole next argument, "out". In "-oval" the rest of
    // the same argument is the value. That leaves index 4, "rest", as the first plain argument.
    const char* args[] = {"viewer", "-hxo", "out", "-oval", "rest"};
    OptionParser parser(5, args, "ho:");
    EXPECT_EQ(parser.Next(), 'h');
    EXPECT_EQ(parser.Next(), '?');
    EXPECT_EQ(parser.Next(), 'o');
    EXPECT_STREQ(parser.Argument(), "out");
    EXPECT_EQ(parser.Next(), 'o');
    EXPECT_STREQ(parser.Argument(), "val");
    EXPECT_EQ(parser.Next(), -1);
    EXPECT_EQ(parser.NextIndex(), 4);
}

TEST(ViewerDrop, OnlyOneLocalEnkaFileWhileNotPlaying) {
    struct Case {
        std::vector<const char*> uris;
        bool playing;
        const char* accepted;
    };
    // The suffix is compared with its case and must end the name, percent escapes are decoded as
    // UTF-8, and two files are refused outright rather than the first being taken. A refusal is an
    // empty path.
    const Case cases[] = {
        {{"file:///music/song.enka"}, false, "/music/song.enka"},
        {{"file:///music/%E6%BC%94%E6%AD%8C.enka"}, false, "/music/演歌.enka"},
        {{"file:///music/song.enka"}, true, ""},
        {{"file:///music/SONG.ENKA"}, false, ""},
        {{"file:///music/song.enka.txt"}, false, ""},
        {{"file:///music/a.enka", "file:///music/b.enka"}, false, ""},
        {{"https://example.org/song.enka"}, false, ""},
        {{"file:///.enka"}, false, "/.enka"},
        {{}, false, ""},
    };
    for (const Case& c : cases) {
        // AcceptDroppedUris takes a list ended by a null pointer, so the row is copied and the
        // null appended; the empty row becomes a list holding only that null.
        std::vector<const char*> list = c.uris;
        list.push_back(nullptr);
        EXPECT_EQ(AcceptDroppedUris(list.data(), c.playing), c.accepted)
            << (c.uris.empty() ? "(none)" : c.uris[0]);
    }
}

// These are fixed numbers on purpose: the drawing and the mouse handling both rest on these
// rectangles, so a change to one constant shows up here as a moved edge. The title box keeps 32
// pixels free on the left and, as 320 - 32 - 256, on the right.
TEST(ViewerLayout, RectanglesFollowFromThePictureArea) {
    EXPECT_EQ(LyricBand(kPictureArea), (Rect{16, 184, 320, 56}));
    EXPECT_EQ(ContentRect(), kPictureArea);
    EXPECT_EQ(ControlBarRect(), (Rect{0, 240, 320, 40}));
    EXPECT_EQ(SurfaceRect(), (Rect{0, 0, 352, 288}));
    EXPECT_EQ(TitleBox({0, 0, 320, 224}), (Rect{32, 22, 256, 162}));
}

TEST(ViewerLayout, WipeLeadsTheDisplaySpanBy300Ms) {
    struct Case {
        int nowMs, startMs, endMs, percent;
    };
    // The percentage is (now + 300 - start) * 100 / (end - start), held between 0 and 100. At 1200
    // that is 500 * 100 / 1000 = 50. The last row has a span of zero, which must give 100 without
    // a division.
    const Case cases[] = {
        {0, 1000, 2000, 0},    // well before
        {700, 1000, 2000, 0},  // exactly 300 ms before: not yet
        {701, 1000, 2000, 0},  // 1 ms of 1000: rounds down
        {710, 1000, 2000, 1},    {1200, 1000, 2000, 50},
        {1700, 1000, 2000, 100},  // full 300 ms before the end
        {5000, 1000, 2000, 100},  // stays full
        {2000, 2000, 2000, 100},  // an empty span is sung once reached
    };
    for (const Case& c : cases)
        EXPECT_EQ(LyricPercent(c.nowMs, c.startMs, c.endMs), c.percent) << c.nowMs;
}

TEST(ViewerLayout, PictureFadesInByDoublingAndOutInSteps) {
    // The level is fed back in on each step, as successive frames would do. It starts above zero
    // because doubling zero would never rise.
    double fade = 0.1;
    std::vector<double> rising;
    for (int nowMs = 100; nowMs <= 500; nowMs += 100)
        rising.push_back(fade = NextFadeLevel(fade, nowMs, 0, 10000, 1));
    // Exact comparison works here because doubling a binary floating-point number loses nothing
    // and the last step is capped at 1.0. The falling levels below need a tolerance.
    EXPECT_EQ(rising, (std::vector<double>{0.2, 0.4, 0.8, 1.0, 1.0}));
    // The last 600 ms: steps of 0.2 down to nothing at the end.
    std::vector<double> falling;
    // The level passed in stays 1.0, so these results come from the time left alone: 400 ms before
    // the end gives 0.8, 100 ms gives 0.2.
    for (int nowMs = 9400; nowMs <= 10000; nowMs += 100)
        falling.push_back(NextFadeLevel(1.0, nowMs, 0, 10000, 1));
    const std::vector<double> expected{1.0, 1.0, 0.8, 0.6, 0.4, 0.2, 0.0};
    // The sizes must agree before the loop, which indexes both vectors by the length of the
    // expected one.
    ASSERT_EQ(falling.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(falling[i], expected[i], 1e-9) << i;
    // An ending fades from 1600 ms before and stays dark for the last second.
    EXPECT_NEAR(NextFadeLevel(1.0, 8600, 0, 10000, 3), 0.8, 1e-9);
    // The ending's ramp is the ordinary one moved 1000 ms earlier: 8600 gives the 0.8 that 9600
    // gave above, and 9000 the 0.0 of 10000.
    EXPECT_NEAR(NextFadeLevel(1.0, 9000, 0, 10000, 3), 0.0, 1e-9);
    // The same moment with another last argument is still at full level, so the early fade depends
    // on that argument alone.
    EXPECT_NEAR(NextFadeLevel(1.0, 8600, 0, 10000, 1), 1.0, 1e-9);
}

TEST(ViewerBigScreen, TheStandardLayoutScaledByOneZoomAndCentred) {
    struct Case {
        int width, height, scaleFactor;
        double zoom;
        bool big;
        const char* what;
    };
    // The zoom is the smaller of width / 352 and height / 288, not below 1, times the scale
    // factor. Whether the screen is big is decided before the scale factor comes in: 352 x 288 at
    // factor 2 has zoom 2 and is not big, while 528 x 432 at factor 1 has zoom 1.5 and is.
    const Case cases[] = {
        {352, 288, 1, 1.0, false, "the standard size"},
        {200, 100, 1, 1.0, false, "smaller is laid out as the standard"},
        {400, 288, 1, 1.0, false, "wider only: centred, not enlarged"},
        {527, 431, 1, 431.0 / 288, false, "just short of a big screen"},
        {528, 432, 1, 1.5, true, "a big screen from half as large again"},
        {704, 576, 1, 2.0, true, "twice the size"},
        {352, 288, 2, 2.0, false, "HiDPI: the standard look at twice the pixels"},
        {704, 576, 2, 4.0, true, "HiDPI and twice the size"},
        {1920, 1055, 1, 1055.0 / 288, true, "full screen under a menu bar"},
    };
    const Rect s = SurfaceRect();
    for (const Case& c : cases) {
        const ScreenLayout layout = LayOutScreen(c.width, c.height, c.scaleFactor);
        // A canvas smaller than the standard surface is treated as if it had the standard size, so
        // 200 x 100 still gives 352 x 288 pixels.
        EXPECT_EQ(layout.widthPx, std::max(c.width, s.width) * c.scaleFactor) << c.what;
        EXPECT_EQ(layout.heightPx, std::max(c.height, s.height) * c.scaleFactor) << c.what;
        EXPECT_NEAR(layout.zoom, c.zoom, 1e-9) << c.what;
        EXPECT_EQ(layout.big, c.big) << c.what;
        // The scaled surface fills one direction and is centred in the other.
        const Rect all = layout.ToDevice(s);
        // Centres are compared with one pixel of slack, because the rectangle is rounded to whole
        // pixels and an odd remainder cannot be split evenly.
        EXPECT_NEAR(all.x + all.width / 2.0, layout.widthPx / 2.0, 1.0) << c.what;
        EXPECT_NEAR(all.y + all.height / 2.0, layout.heightPx / 2.0, 1.0) << c.what;
        EXPECT_TRUE(all.width == layout.widthPx || all.height == layout.heightPx) << c.what;
        const Rect p = layout.Picture();
        // The picture is measured against the standard area times the zoom, so a layout that
        // stretched the two directions differently would fail here.
        EXPECT_NEAR(p.width, kPictureArea.width * c.zoom, 1.0) << c.what;
        EXPECT_NEAR(p.height, kPictureArea.height * c.zoom, 1.0) << c.what;
        // A click at the middle of a button, as the canvas shows it, hits that button.
        for (const Rect& button : {Rect{10, 240, 96, 40}, Rect{227, 248, 24, 24}}) {
            // The round trip goes from standard units to device pixels, on to canvas units, where
            // the scale factor is taken out again, and back to standard units through ToStandard.
            // Drawing and hit testing stay in step only while these three agree.
            const Rect shown = layout.ToCanvas(layout.ToDevice(button));
            int x = 0, y = 0;
            layout.ToStandard(shown.x + shown.width / 2, shown.y + shown.height / 2, x, y);
            EXPECT_TRUE(button.Contains(x, y)) << c.what << ": " << x << ", " << y;
            // Two canvas units outside the corner must miss. At zoom 1055 / 288 that is only about
            // 0.55 of a standard unit, so the conversion back has little room for rounding error.
            layout.ToStandard(shown.x - 2, shown.y - 2, x, y);
            EXPECT_FALSE(button.Contains(x, y)) << c.what << ": outside";
        }
    }
    // In the standard layout each conversion tested here leaves its rectangle unchanged, so code
    // written for the standard size and code going through a layout give the same places.
    const ScreenLayout standard = StandardLayout();
    EXPECT_EQ(standard.Picture(), kPictureArea);
    EXPECT_EQ(standard.ToDevice(ControlBarRect()), ControlBarRect());
    EXPECT_EQ(ScreenLyricBand(standard, kPictureArea), LyricBand(kPictureArea));
    EXPECT_EQ(standard.ToCanvas(kPictureArea), kPictureArea);
}

TEST(ViewerBigScreen, TheArtIsDrawnAtTheZoomNotEnlarged) {
    // The images are made at the final pixel size: 96 x 40 times 2.5 is 240 x 100, a frame piece
    // of 16 times 3.75 is 60, and a volume level of 36 x 28 times 2 is 72 x 56.
    const ui::Surface play = MakeButtonImage(ButtonFace::kPlay, ButtonState::kNormal, 2.5);
    EXPECT_EQ(ui::SurfaceWidth(play.get()), 240);
    EXPECT_EQ(ui::SurfaceHeight(play.get()), 100);
    const ui::Surface piece = MakeFramePiece(kFrameTop, 3.75);
    EXPECT_EQ(ui::SurfaceWidth(piece.get()), 60);
    const ui::Surface level = MakeVolumeLevelImage(2, 2);
    EXPECT_EQ(ui::SurfaceWidth(level.get()), 72);
    EXPECT_EQ(ui::SurfaceHeight(level.get()), 56);
}

// The cue of every kind of moment in a song: lead-in, a line's approach,
// lines, an interlude, the ending. One beat is 500 ms.
TEST(ViewerLyricCue, TheBigScreenShowsTheComingLineAndCountsDownALineAfterSilence) {
    CSegmentInfoArray segments;
    // The display times are given apart from the segment times because the cue follows them: line
    // A's segment begins at 10000, but its wipe and its countdown aim at 11000.
    auto add = [&](const char* text, int startMs, int endMs, int kind, int displayStartMs,
                   int displayEndMs) {
        auto* s = new CSegmentInfo(text, startMs, endMs, kind);
        s->displayStartMs = displayStartMs;
        s->displayEndMs = displayEndMs;
        segments.Add(s);
    };
    add("", 0, 10000, kSegmentLeadIn, 0, 10000);
    add("A", 10000, 14000, kSegmentPhrase, 11000, 13500);
    add("B", 14000, 18000, kSegmentPhrase, 14000, 17500);
    add("", 18000, 30000, kSegmentInterlude, 18000, 30000);
    add("C", 30000, 34000, kSegmentPhrase, 30500, 33500);
    add("", 34000, 36000, kSegmentEnding, 34000, 36000);
    struct Case {
        // The index is the current segment's place in the array and may be one past the end: the
        // six segments are 0 to 5, and the last row asks for 6.
        int index, nowMs, beatMs;
        bool big;
        LyricCue cue;
        const char* what;
    };
    // The count is the time to the line's display start in beats, rounded up, and zero above four.
    // For line A at 9600, 1400 ms / 500 rounds up to 3; at 8999, 2001 ms is just over four beats.
    // The percentages include the 300 ms lead: at 11000, 300 * 100 / 2500 is 12, and for B at
    // 15000, 1300 * 100 / 3500 is 37.
    const Case cases[] = {
        {0, 2000, 500, false, {"", 0, "", 0}, "the standard lead-in shows nothing"},
        {0, 2000, 500, true, {"A", 0, "", 0}, "the big screen's shows the first line"},
        {0, 8999, 500, true, {"A", 0, "", 0}, "more than four beats ahead: no count"},
        {0, 9000, 500, true, {"A", 0, "", 4}, "four beats ahead"},
        {0, 9600, 500, true, {"A", 0, "", 3}, "three"},
        {1, 10600, 500, true, {"A", 0, "B", 1}, "the line current, not yet due: still counted"},
        {1, 10600, 0, true, {"A", 0, "B", 0}, "no tempo: no count"},
        {1, 11000, 500, true, {"A", 12, "B", 0}, "due: the wipe runs, the count is over"},
        {1, 11000, 500, false, {"A", 12, "", 0}, "the standard line"},
        {2, 15000, 500, true, {"B", 37, "C", 0}, "the coming line across an interlude"},
        {3, 20000, 500, true, {"C", 0, "", 0}, "an interlude shows the next verse's line"},
        {3, 29000, 500, true, {"C", 0, "", 3}, "and counts it in"},
        {5, 35000, 500, true, {"", 0, "", 0}, "the ending: nothing more"},
        {6, 35000, 500, true, {"", 0, "", 0}, "past the last segment"},
    };
    for (const Case& c : cases) {
        // One call gives all four parts of the cue, and all are checked in each row, so a row also
        // proves that what it does not expect stays empty or zero.
        const LyricCue cue = CueLyrics(segments, c.index, c.nowMs, c.beatMs, c.big);
        EXPECT_EQ(cue.text, c.cue.text) << c.what;
        EXPECT_EQ(cue.percent, c.cue.percent) << c.what;
        EXPECT_EQ(cue.previewText, c.cue.previewText) << c.what;
        EXPECT_EQ(cue.countdownBeats, c.cue.countdownBeats) << c.what;
    }
    // A beat is 60000 / tempo in milliseconds. A tempo of zero gives zero instead of a division by
    // zero, and a zero beat turns the countdown off, as the "no tempo" row shows.
    EXPECT_EQ(BeatMs(120), 500);
    EXPECT_EQ(BeatMs(0), 0);
}

// Builds song data with only the theme fields set; the braces zero the rest. The parameter types
// matter: the theme numbers are signed so that -1 can mean none, and the flags are unsigned so
// that 251 or 253 fits.
USongData Song(int8_t theme1, int8_t theme2, uint8_t flag1, uint8_t flag2, uint8_t background) {
    USongData song{};
    song.themeIndex1 = theme1;
    song.themeIndex2 = theme2;
    song.themeFlag1 = flag1;
    song.themeFlag2 = flag2;
    song.backgroundIndex = background;
    return song;
}

TEST(ViewerThemes, NumbersChooseFolders) {
    struct Case {
        USongData song;
        bool found;
        const char *stage, *pictures, *background;
    };
    // A valid second theme replaces the first one's stage and pictures, unless flag 1 keeps the
    // stage or flag 2 keeps the pictures. High values of flag 2 choose an elv folder instead, with
    // or without a second theme: 253 gives elv03 and 251 gives elv05. Backgrounds are numbered
    // from zero but named from one, so 39 is ebg040 and 40 is outside the table.
    const Case cases[] = {
        {Song(0, -1, 0, 0, 0), true, "est002", "ecs023", "ebg001"},
        {Song(0, 63, 0, 0, 39), true, "est026", "ecs005", "ebg040"},
        {Song(0, 63, 0, 1, 0), true, "est026", "ecs023", "ebg001"},  // keeps A's pictures
        {Song(0, 63, 1, 1, 0), true, "est002", "ecs023", "ebg001"},  // keeps both of A
        {Song(0, 63, 0, 253, 0), true, "est026", "elv03", "ebg001"},
        {Song(0, -1, 0, 251, 0), true, "est002", "elv05", "ebg001"},
        {Song(0, -1, 0, 128, 0), true, "est002", "elv02", "ebg001"},
        {Song(0, -1, 0, 0, 40), false, "est002", "ecs023", ""},  // no background
        {Song(64, -1, 0, 0, 0), false, "", "", "ebg001"},        // theme outside the table
        {Song(-1, 0, 0, 0, 0), false, "", "", "ebg001"},
    };
    for (const Case& c : cases) {
        // A new object for each row keeps one row's names out of the next. The names are checked
        // after a failed lookup too, since the part that was found is still filled in: a bad
        // background leaves the stage and picture folders set.
        ThemeNames names;
        EXPECT_EQ(LookupTheme(c.song, names), c.found);
        EXPECT_EQ(names.stageFolder, c.stage);
        EXPECT_EQ(names.pictureFolder, c.pictures);
        EXPECT_EQ(names.background, c.background);
    }
}

TEST(ViewerThemes, PictureTypesComeFromTheFileTitle) {
    // The letter straight after the underscore decides: a is 1, b is 2 and anything else is 255.
    // So "x_ab" counts as a, and the a in "ab_c" or in a bare "a" does not.
    const std::pair<const char*, int> cases[] = {{"x_a", 1}, {"x_b", 2},   {"x_ab", 1},  {"x", 255},
                                                 {"a", 255}, {"x_c", 255}, {"ab_c", 255}};
    for (const auto& [title, type] : cases) EXPECT_EQ(PictureType(title), type) << title;
}

TEST(ViewerImageFolder, LoadsTypedPicturesAndRefusesWhatIsMissing) {
    // The cases build on one another in this folder: first nothing, then only a background, then
    // all three kinds, and finally a picture folder without files. Their order therefore matters.
    const fs::path images = FreshFolder("images");
    const USongData song = Song(0, -1, 0, 0, 0);  // est002, ecs023, ebg001
    CImageFolder empty;
    EXPECT_FALSE(empty.Load(song, images.string())) << "no background picture";

    fs::create_directories(images / "back");
    // The last three arguments are the colour. Background blue, stage red and pictures yellow let
    // a single pixel tell further down which layers were drawn.
    testing::WritePicture((images / "back" / "ebg001.pn_").string(), 0, 0, 1);
    CImageFolder bare;
    ASSERT_TRUE(bare.Load(song, images.string())) << "stage and picture folders may be missing";
    EXPECT_EQ(bare.GetCount(), 0);
    EXPECT_FALSE(bare.HasStagePicture());

    fs::create_directories(images / "est002");
    fs::create_directories(images / "ecs023");
    testing::WritePicture((images / "est002" / "s.pn_").string(), 1, 0, 0);
    testing::WritePicture((images / "ecs023" / "p1.pn_").string(), 1, 1, 0);
    testing::WritePicture((images / "ecs023" / "p2_a.pn_").string(), 1, 1, 0);
    testing::WritePicture((images / "ecs023" / "p3_b.pn_").string(), 1, 1, 0);
    // The file has the right ending but cannot be decoded. It still counts as a picture, which is
    // why four are expected below and loading succeeds.
    std::ofstream(images / "ecs023" / "p4_b.pn_") << "not a picture";
    CImageFolder full;
    ASSERT_TRUE(full.Load(song, images.string()));
    ASSERT_EQ(full.GetCount(), 4);
    // Indices follow the file names: p1 is 0, p2_a is 1, p3_b is 2 and p4_b is 3. A directory is
    // read in no set order, so these checks hold only if the pictures are put in order by name.
    EXPECT_EQ(full.GetType(0), 255);
    EXPECT_EQ(full.GetType(1), 1);
    EXPECT_EQ(full.GetType(2), 2);
    EXPECT_EQ(full.FirstBIndex(), 2);
    EXPECT_TRUE(full.HasStagePicture());

    // Drawing a type-255 picture shows the stage picture with the first
    // "b" picture; below 0.1 only the stage picture.
    ui::Surface target = ui::NewSurface(8, 8);
    // Draws one frame over the whole target and returns one pixel's colour. The surface is reused
    // between calls, so the frame has to cover what the previous call left.
    auto centre = [&](int index, double opacity) {
        ui::Context cr = ui::NewContext(target.get());
        full.DrawFrame(cr.get(), index, 0, 0, 8, 8, opacity);
        // Cairo asks for a flush before the pixels are read directly; without it, drawing may not
        // have reached the memory yet.
        cairo_surface_flush(target.get());
        // The offset works out to one stride, so this is the first pixel of the second row. Cairo
        // keeps a pixel as a 32-bit word, which puts blue first in memory on a little-endian
        // machine.
        const uint8_t* pixel = cairo_image_surface_get_data(target.get()) +
                               4 * cairo_image_surface_get_stride(target.get()) / 4;
        return std::vector<int>{pixel[2], pixel[1], pixel[0]};  // r, g, b at (0, 1)
    };
    // At an opacity of 0.05 only the layer underneath shows, so red here means the stage picture
    // and blue in the last check means the background.
    EXPECT_EQ(centre(0, 0.05), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(centre(0, 1.0), (std::vector<int>{255, 255, 0}));
    EXPECT_EQ(centre(1, 0.05), (std::vector<int>{0, 0, 255})) << "type 1 sits on the background";

    fs::remove(images / "ecs023" / "p1.pn_");
    // A folder whose name ends like a picture's must not be taken for one. Once the files are gone
    // it is the only entry left, which fails the load, whereas a missing picture folder was
    // accepted above.
    fs::create_directories(images / "ecs023" / "dir.pn_");
    for (const auto& entry : fs::directory_iterator(images / "ecs023"))
        if (entry.is_regular_file()) fs::remove(entry.path());
    CImageFolder onlyFolders;
    EXPECT_FALSE(onlyFolders.Load(song, images.string())) << "entries found, none a file";
}

TEST(ViewerButtons, StateImageFallsBackToNormal) {
    BitmapButton full(1), bare(2);
    full.SetImages(ui::NewSurface(1, 1), ui::NewSurface(1, 1), ui::NewSurface(1, 1));
    // Only the normal image is given; the two null ones are what the fallback has to cover.
    bare.SetImages(ui::NewSurface(1, 1), nullptr, nullptr);
    cairo_surface_t* normal = full.GetStateImage(0);
    cairo_surface_t* pressed = full.GetStateImage(kItemSelected);
    cairo_surface_t* disabled = full.GetStateImage(kItemDisabled);
    EXPECT_NE(normal, pressed);
    EXPECT_NE(normal, disabled);
    // When both states are set the pressed image wins over the disabled one. ItemState below keeps
    // that mix from arising by dropping the pressed state of a disabled button.
    EXPECT_EQ(full.GetStateImage(kItemSelected | kItemDisabled), pressed);
    for (int state : {0, kItemSelected, kItemDisabled, kItemSelected | kItemDisabled})
        EXPECT_EQ(bare.GetStateImage(state), bare.GetStateImage(0)) << state;
    full.Enable(false);
    full.SetPressed(true);
    EXPECT_EQ(full.ItemState(), kItemDisabled) << "a disabled button cannot be pressed";
}

TEST(ViewerText, LinesShrinkToFitButNeverBelowFivePixels) {
    // The surface is used only for measuring text and nothing is drawn on it, so its size does not
    // matter.
    ui::Surface surface = ui::NewSurface(10, 10);
    ui::Context cr = ui::NewContext(surface.get());
    TextBounds bounds;
    const Rect title{32, 22, 256, 162};
    // The last argument is the largest size allowed. Without it a box 162 high would let two
    // characters grow far beyond 32.
    EXPECT_EQ(FitFontSize(cr.get(), title, "演歌", bounds, 32), 32) << "a short title is capped";
    EXPECT_GT(bounds.x, title.x) << "centred";
    const Rect lyric{0, 14, 320, 28};
    // A maximum of -1 means no cap, so the search starts at the box's height of 28. Forty wide
    // letters and five kana do not fit at that size and force a smaller one.
    const int wide = FitFontSize(cr.get(), lyric, std::string(40, 'W') + "あいうえお", bounds, -1);
    EXPECT_LT(wide, 28);
    EXPECT_GE(wide, kSmallestFontPx);
    EXPECT_LE(bounds.width, lyric.width);
    // Two thousand letters are too wide even at the smallest size. The search stops there and
    // reports a width beyond the box instead of shrinking further.
    EXPECT_EQ(FitFontSize(cr.get(), lyric, std::string(2000, 'W'), bounds, -1), kSmallestFontPx);
    EXPECT_GT(bounds.width, lyric.width) << "never wrapped";
}

// The size found by halving is the one trying every size from the box's
// height down finds, for lines of every kind at the standard and big sizes.
TEST(ViewerText, HalvingFindsTheSizeThatTryingEverySizeFinds) {
    ui::Surface surface = ui::NewSurface(10, 10);
    ui::Context cr = ui::NewContext(surface.get());
    // Measures the logical width at one size, independently of FitFontSize. Each call makes its
    // own layout and has to release it, as the loop below may ask for a hundred sizes.
    auto widthAt = [&](const std::string& text, int size, bool bold) {
        PangoLayout* layout = NewTextLayout(cr.get(), text, size, bold);
        PangoRectangle logical;
        pango_layout_get_pixel_extents(layout, nullptr, &logical);
        g_object_unref(layout);
        return logical.width;
    };
    struct Case {
        std::string text;
        Rect box;
        bool bold;
    };
    const Case cases[] = {
        {"霧笛がひとつ", {0, 14, 320, 28}, true},  // the standard lyric line
        {"夜の港に　ともしびゆれて　泣いている", {0, 14, 320, 28}, true},
        {std::string(60, 'W') + "あ", {0, 14, 320, 28}, true},   // down to the smallest
        {"港のともしび", {32, 22, 256, 162}, false},             // the standard title
        {"作曲：Tovilane 工房", {0, 0, 128, 30}, false},         // a credit line
        {"夜の港に　ともしびゆれて", {0, 39, 1172, 105}, true},  // the big screen's line
        {"港", {0, 0, 40, 4}, false},                            // a box below the smallest
    };
    for (const Case& c : cases) {
        // The plain search that the halving must match: start at the box's height and go down one
        // pixel at a time until the line fits or the smallest size is reached. A box only 4 high
        // starts below the smallest size, so the loop never runs and 4 is expected, not 5.
        int expected = c.box.height;
        while (widthAt(c.text, expected, c.bold) > c.box.width && expected > kSmallestFontPx)
            --expected;
        TextBounds bounds;
        EXPECT_EQ(FitFontSize(cr.get(), c.box, c.text, bounds, -1, c.bold), expected)
            << c.text << " in " << c.box.width << " x " << c.box.height;
    }
}

TEST(ViewerStrings, TextsByNumberAndPathFormatting) {
    EXPECT_EQ(LoadAppString(kStrCaption), "Tovilane ビューアー");
    EXPECT_EQ(LoadAppString(kStrUsage), "TovilaneViewer [-hH] filename");
    EXPECT_EQ(LoadAppString(kStrOutOfMemory), "メモリ不足です。");
    EXPECT_FALSE(LoadAppString(kStrWaveThreadFailed).empty()) << "the playback threads' texts too";
    // An unknown number gives an empty text, not an error, so a caller can look up any number.
    EXPECT_EQ(LoadAppString(12345), "");
    EXPECT_EQ(FormatWithPath(LoadAppString(kStrCannotRead), "/a/b.enka"),
              "ファイル(/a/b.enka)が読み込めませんでした。");
    std::string longPath;
    // Each of these characters takes three bytes in UTF-8, so the path has 2400 bytes and must be
    // cut. The limit of 2047 is not a multiple of three: whole characters end at 2046, and a cut
    // at the limit itself would leave part of one.
    for (int i = 0; i < 800; ++i) longPath += "あ";
    const std::string formatted = FormatWithPath("%s", longPath);
    EXPECT_LE(formatted.size(), 2047u);
    EXPECT_EQ(formatted.size() % 3, 0u) << "cut between characters";
}

// Runs the default main context until `done` or about two seconds.
template <typename Done>
void Pump(Done done) {
    // At most 200 rounds with a pause of 10 ms each. The condition is tested before each round, so
    // a wait ends soon after it is met, and one that is never met uses the full time.
    for (int i = 0; i < 200 && !done(); ++i) {
        // Handles everything that is ready without blocking; a blocking call could wait for an
        // event that never comes and defeat the time limit.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(10000);
    }
}

TEST(ViewerInstanceSocket, HandsTextToTheListenerAndReplacesAStaleSocket) {
    const fs::path folder = FreshFolder("socket");
    chmod(folder.c_str(), 0700);
    const std::string path = (folder / "TovilaneViewerMainWindClass").string();
    // The first of two ways to find no instance: here there is no socket file at all, and further
    // down there is one that nobody answers.
    EXPECT_EQ(ui::SendToInstance(path, "TAG", "x"), ui::SendResult::kNoInstance);

    // A socket file nobody listens on, as a crashed instance leaves it.
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        // It is bind that creates the file, and closing the descriptor does not remove it. A
        // connection to it is then refused, which has to count as no instance.
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);  // the file stays, with no listener
    }
    EXPECT_EQ(ui::SendToInstance(path, "TAG", "x"), ui::SendResult::kNoInstance);

    // Declared before the server because the callback holds a reference to it; locals are
    // destroyed in reverse order, so the server goes first.
    std::vector<std::string> received;
    ui::InstanceServer server;
    ASSERT_TRUE(
        server.Listen(path, "TAG", [&](const std::string& text) { received.push_back(text); }));
    ui::InstanceServer second;
    // The callback may be null here because this Listen has to fail before it could ever be
    // called.
    EXPECT_FALSE(second.Listen(path, "TAG", nullptr)) << "a live instance keeps its socket";

    // kSent says only that the text was handed over, not that it was accepted: the foreign tag and
    // the oversized text below report it too. Only the received list shows what the listener took.
    EXPECT_EQ(ui::SendToInstance(path, "TAG", "viewer\n/a/song.enka\n"), ui::SendResult::kSent);
    EXPECT_EQ(ui::SendToInstance(path, "OTHER", "viewer\n/b.enka\n"), ui::SendResult::kSent);
    EXPECT_EQ(ui::SendToInstance(path, "TAG", std::string(ui::kMaxHandOffBytes + 10, 'x')),
              ui::SendResult::kSent);
    EXPECT_EQ(ui::SendToInstance(path, "TAG", "viewer\n"), ui::SendResult::kSent);
    Pump([&] { return received.size() >= 2; });
    Pump([] { return false; });  // anything refused has had its chance to arrive
    EXPECT_EQ(received, (std::vector<std::string>{"viewer\n/a/song.enka\n", "viewer\n"}))
        << "a foreign tag and an oversized text are refused";
    // Closing removes the socket file as well, so the next start does not find a stale one.
    server.Close();
    EXPECT_FALSE(fs::exists(path));
}

TEST(ViewerInstanceSocket, PathIsInAPrivateFolder) {
    const fs::path open = FreshFolder("runtime-open");
    // Set with chmod because the mode of a newly created folder is narrowed by the umask, which
    // could leave it private after all.
    chmod(open.c_str(), 0777);
    setenv("XDG_RUNTIME_DIR", open.c_str(), 1);
    const std::string fallback = ui::InstanceSocketPath("Name");
    // This uses the real default folder under /tmp. The name has no number at its end, so the
    // check relies on that folder being absent or already this user's own.
    EXPECT_EQ(fallback, "/tmp/tovilane-" + std::to_string(getuid()) + "/Name")
        << "a folder others can write is not used";
    const fs::path own = FreshFolder("runtime-own");
    chmod(own.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", own.c_str(), 1);
    EXPECT_EQ(ui::InstanceSocketPath("Name"), (own / "Name").string());
}

TEST(ViewerInstanceSocket, APeerTricklingBytesNeitherHoldsTheLoopNorKeepsItsConnection) {
    const fs::path folder = FreshFolder("slow-peer");
    chmod(folder.c_str(), 0700);
    const std::string path = (folder / "Name").string();
    std::vector<std::string> received;
    ui::InstanceServer server;
    ASSERT_TRUE(
        server.Listen(path, "TAG", [&](const std::string& text) { received.push_back(text); }));

    // The window's 100 ms refresh timer, and when each of its ticks ran.
    using Clock = std::chrono::steady_clock;
    // The callback gets this vector's address as plain data, so the timer has to be removed before
    // the vector goes out of scope.
    std::vector<Clock::time_point> ticks;
    const unsigned timer = g_timeout_add(
        100,
        +[](gpointer data) -> gboolean {
            static_cast<std::vector<Clock::time_point>*>(data)->push_back(Clock::now());
            return G_SOURCE_CONTINUE;
        },
        &ticks);

    // One byte a second, the tag first, for up to six seconds.
    std::atomic<bool> done{false};
    // Both are atomic because the sending thread writes them while this thread reads them.
    std::atomic<int> bytesTaken{0};
    std::thread slow([&] {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            // Six bytes at most are sent, "TAG", the line break and "vi", so the message is never
            // complete and must never reach the callback.
            const std::string message = "TAG\nviewer\n/slow.enka\n";
            // MSG_NOSIGNAL makes a send to a closed connection return an error. Without it the
            // signal for a broken pipe would end the whole test program as soon as the server
            // hangs up.
            for (size_t i = 0; i < 6 && send(fd, &message[i], 1, MSG_NOSIGNAL) == 1; ++i) {
                ++bytesTaken;
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        }
        close(fd);
        done = true;
    });
    // Meanwhile a well-behaved second start gets through.
    std::thread quick([&] {
        // The delay lets the slow peer connect first, so this message arrives while the server is
        // already busy with a connection that sends almost nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ui::SendToInstance(path, "TAG", "viewer\n/quick.enka\n");
    });
    // The loop blocks until something happens, and the 100 ms timer guarantees that it wakes to
    // test both conditions. The limit turns a server that never drops the peer into a failed check
    // instead of an endless wait.
    const auto limit = Clock::now() + std::chrono::seconds(15);
    while (!done && Clock::now() < limit) g_main_context_iteration(nullptr, TRUE);
    // Both threads use this test's locals by reference, so they must have finished before the
    // checks read them and before the function returns.
    slow.join();
    quick.join();
    g_source_remove(timer);

    EXPECT_EQ(received, (std::vector<std::string>{"viewer\n/quick.enka\n"}));
    // Bytes go out at about 0, 1 and 2 seconds, so a connection dropped after one second takes
    // three at most, while one left open would take all six.
    EXPECT_LE(bytesTaken, 3) << "the peer is cut off after its second, not fed byte by byte";
    // At least two ticks are needed for one gap; with fewer, the longest gap would stay zero and
    // the last check would pass without proving anything.
    ASSERT_GE(ticks.size(), 2u);
    Clock::duration longest{};
    for (size_t i = 1; i < ticks.size(); ++i) longest = std::max(longest, ticks[i] - ticks[i - 1]);
    // The peer pauses for a full second between bytes, so a server that waited for them inside the
    // loop would leave a gap of about 1000 ms. The 600 ms bound lies below that and well above the
    // timer's 100 ms.
    EXPECT_LT(longest, std::chrono::milliseconds(600)) << "the timer kept running";
}

TEST(ViewerInstanceSocket, AFallbackFolderThatIsNotOursPrivateIsPassedOverOrNarrowed) {
    const fs::path open = FreshFolder("runtime-shared");
    chmod(open.c_str(), 0777);
    // A runtime folder open to others is passed over, which sends each lookup in the table to the
    // fallback base given as the second argument.
    setenv("XDG_RUNTIME_DIR", open.c_str(), 1);
    const fs::path root = FreshFolder("fallback");
    const fs::path elsewhere = FreshFolder("fallback-target");
    // The link's target is private and ours, so when the link is refused it can only be for being
    // a link.
    chmod(elsewhere.c_str(), 0700);
    struct Case {
        const char* what;
        // Prepares what is found at the base path before the lookup. It is a std::function because
        // the link case captures the target folder, which a plain function pointer could not hold.
        std::function<void(const fs::path& base)> prepare;
        const char* expectedSuffix;  // the folder used: "" for the base itself
    };
    std::vector<Case> cases = {
        {"absent: made", [](const fs::path&) {}, ""},
        {"ours but open to others: narrowed",
         [](const fs::path& base) {
             fs::create_directory(base);
             chmod(base.c_str(), 0755);
         },
         ""},
        {"a link, even to a private folder of ours: passed over",
         [&](const fs::path& base) { fs::create_directory_symlink(elsewhere, base); }, ".1"},
        {"a file: passed over", [](const fs::path& base) { std::ofstream(base) << "x"; }, ".1"},
    };
    // Giving a folder to another user needs root, so this case is added only then; that is why the
    // list is not const.
    if (geteuid() == 0)
        cases.push_back({"another user's, and the next one too: the one after",
                         [](const fs::path& base) {
                             // Both the base and its ".1" neighbour belong to someone else, so the
                             // search has to go on past the first replacement.
                             for (const fs::path& f : {base, fs::path(base.string() + ".1")}) {
                                 fs::create_directory(f);
                                 chmod(f.c_str(), 0700);
                                 ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0);
                             }
                         },
                         ".2"});
    int n = 0;
    for (const Case& c : cases) {
        // Each case has a base path of its own, so folders made by one case cannot satisfy the
        // next.
        const fs::path base = root / ("tovilane-" + std::to_string(n++));
        c.prepare(base);
        const std::string used = base.string() + c.expectedSuffix;
        EXPECT_EQ(ui::InstanceSocketPath("Name", base.string()), used + "/Name") << c.what;
        struct stat info {};
        // lstat does not follow links, so a link to a proper folder would fail the next check
        // instead of passing as one.
        ASSERT_EQ(lstat(used.c_str(), &info), 0) << c.what;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << c.what;
        // The exact mode is checked, which also covers the case that began as 0755: the folder is
        // narrowed and used, not skipped.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << c.what;
        EXPECT_EQ(info.st_uid, getuid()) << c.what;
        // A second start finds the same folder.
        EXPECT_EQ(ui::InstanceSocketPath("Name", base.string()), used + "/Name") << c.what;
    }
    if (geteuid() == 0) {
        // Nor is a runtime folder of another user used, whatever its mode.
        const fs::path foreign = FreshFolder("runtime-foreign");
        chmod(foreign.c_str(), 0700);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        // With mode 0700 this folder differs from a usable one only in its owner, so the owner
        // alone must cause the fallback.
        setenv("XDG_RUNTIME_DIR", foreign.c_str(), 1);
        EXPECT_EQ(ui::InstanceSocketPath("Name", (root / "last").string()),
                  (root / "last" / "Name").string());
    }
    // The environment belongs to the whole process, so the variable is cleared to keep later tests
    // from using these folders.
    unsetenv("XDG_RUNTIME_DIR");
}

TEST(ViewerHandOff, TheSenderMakesItsFilesAbsoluteAndHandsNoFileWithAnOption) {
    const fs::path here = FreshFolder("sender");
    const fs::path before = fs::current_path();
    // Relative names are resolved against the current folder, which is shared by the whole
    // process; the old one is saved above and restored after the table.
    fs::current_path(here);
    struct Case {
        std::vector<const char*> args;
        std::string text;
    };
    const std::string h = here.string();
    // The text is the program name and then one file to a line. The folder "sub" does not exist,
    // so its ".." has to be resolved from the name alone. Any option before "--" drops all files,
    // leaving just the first line, while after "--" even "-d.enka" is a file.
    const Case cases[] = {
        {{"viewer", "a.enka"}, "viewer\n" + h + "/a.enka\n"},
        {{"viewer", "sub/../b.enka", "/abs/c.enka"}, "viewer\n" + h + "/b.enka\n/abs/c.enka\n"},
        {{"viewer", "--", "-d.enka"}, "viewer\n" + h + "/-d.enka\n"},
        {{"viewer"}, "viewer\n"},
        {{"viewer", "-h", "a.enka"}, "viewer\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeHandOffText(static_cast<int>(c.args.size()), c.args.data()), c.text)
            << c.args.back();
    fs::current_path(before);
    // The receiver takes only the first file line and cuts it to 259 bytes. A text without such a
    // line, with or without its line break, gives an empty name.
    EXPECT_EQ(HandOffFileName("viewer\n" + std::string(300, 'a') + "\nmore\n"),
              std::string(259, 'a'));
    EXPECT_EQ(HandOffFileName("viewer\n"), "");
    EXPECT_EQ(HandOffFileName("viewer"), "");
}

TEST(ViewerVolume, EightStepsEachWayAndTheIndicatorsFourLevels) {
    // Down from the maximum: eight steps of 8191 leave 7, the ninth the minimum.
    uint32_t v = 65535;
    // A step is an eighth of the range, 65535 / 8 = 8191 rounded down, so eight of them make 65528
    // and leave the remainder of 7.
    for (int i = 0; i < 8; ++i) v = VolumeStepDown(v, 0, 65535);
    EXPECT_EQ(v, 7u);
    // Taking 8191 from 7 would wrap around in an unsigned number, so the step has to stop at the
    // minimum instead.
    EXPECT_EQ(VolumeStepDown(v, 0, 65535), 0u);
    EXPECT_EQ(VolumeStepDown(0, 0, 65535), 0u);
    v = 0;
    for (int i = 0; i < 8; ++i) v = VolumeStepUp(v, 0, 65535);
    EXPECT_EQ(v, 65528u);
    EXPECT_EQ(VolumeStepUp(v, 0, 65535), 65535u) << "the ninth press reaches the maximum";
    // A mixer's own range, and one narrower than eight steps.
    EXPECT_EQ(VolumeStepDown(10, 8, 255), 8u) << "never below the minimum";
    // The range of 5 divided by eight is zero, yet the volume still moves by one; otherwise the
    // button would do nothing.
    EXPECT_EQ(VolumeStepUp(3, 0, 5), 4u);

    CVolume volume;
    ASSERT_TRUE(volume.Open(nullptr, false));
    EXPECT_FALSE(volume.IsSystemMixer());
    EXPECT_EQ(volume.Maximum(), 65535u);
    // Declared after the volume it points to, so it is destroyed first.
    CVolumeStateControl indicator(105);
    std::vector<ui::Surface> levels;
    // One image for each level, handed over as a whole by the move below, after which this vector
    // must not be used.
    for (int i = 0; i < kVolumeLevelCount; ++i) levels.push_back(MakeVolumeLevelImage(i));
    ASSERT_TRUE(indicator.LoadLevelImages(std::move(levels)));
    indicator.SetVolume(&volume);
    // The range is split into four equal parts of 16384, and the values sit on both sides of the
    // borders: 16383 is still level 0 and 16384 is level 1, 49151 is level 2 and 49152 is level 3.
    for (const auto& [value, level] : std::vector<std::pair<uint32_t, int>>{
             {0, 0}, {16383, 0}, {16384, 1}, {49151, 2}, {49152, 3}, {65535, 3}}) {
        ASSERT_TRUE(volume.SetValue(value));
        indicator.Refresh();
        EXPECT_EQ(indicator.LevelIndex(), level) << value;
    }
    // The level was 3 just before and Refresh is not called here, so detaching the volume has to
    // reset the level by itself.
    indicator.SetVolume(nullptr);
    EXPECT_EQ(indicator.LevelIndex(), 0) << "no volume shows the lowest level";
}

// The weight of the face a layout really draws its first character with,
// from the face itself (so a regular face drawn thicker does not count).
float DrawnWeight(PangoLayout* layout) {
    // The line and the font below are borrowed from the layout, so neither is released here and
    // the layout must outlive their use.
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
    // An empty line has no runs. The zero returned then fails the check for a bold face, so
    // missing text cannot pass as bold.
    if (!line || !line->runs) return 0;
    auto* run = static_cast<PangoGlyphItem*>(line->runs->data);
    hb_font_t* font = pango_font_get_hb_font(run->item->analysis.font);
    return font ? hb_style_get_value(font, HB_STYLE_TAG_WEIGHT) : 0;
}

TEST(ViewerText, ABoldLyricIsDrawnWithARealBoldFace) {
    ui::Surface surface = ui::NewSurface(10, 10);
    ui::Context cr = ui::NewContext(surface.get());
    // The same text and size are used twice and only the bold flag differs. The regular face is
    // checked as well, since a font that is heavy throughout would otherwise meet the bold check
    // without any bold face being chosen.
    PangoLayout* regular = NewTextLayout(cr.get(), "夕月橋を渡る", 24, false);
    PangoLayout* bold = NewTextLayout(cr.get(), "夕月橋を渡る", 24, true);
    EXPECT_LE(DrawnWeight(regular), 500);
    EXPECT_GE(DrawnWeight(bold), 600) << "install fonts-noto-cjk (scripts/bootstrap)";
    g_object_unref(regular);
    g_object_unref(bold);
}

}  // namespace
}  // namespace tovi
