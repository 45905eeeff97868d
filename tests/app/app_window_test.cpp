// The viewer's window on a real X server (an Xvfb of the test's own, a
// full-HD screen): the default song's title page, playing and stopping on
// the null backend, the usage text, a second start handing its file to the
// first, and the window at other sizes (the big screen).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app_strings.h"
#include "app/big_screen.h"
#include "app/interface_language.h"
#include "app/main_wnd.h"
#include "app/messages.h"
#include "app/modal.h"
#include "app/position_bar.h"
#include "app/resources.h"
#include "app/tovi_app.h"
#include "app/tovi_dialogs.h"
#include "platform/audio/app_volume.h"
#include "platform/settings/tovi_env.h"
#include "platform/synth/synth_port.h"
#include "platform/ui/instance_socket.h"
#include "platform/ui/toolkit_driving.h"
#include "playback/chased_score.h"
#include "playback/performance_render.h"
#include "playback/performance_voice.h"
#include "record/sjis.h"
#include "record/song_file.h"
#include "score/transpose.h"
#include "song/song_object.h"
#include "tests/app/picture_fixture.h"
#include "tests/support/wav_analysis.h"
#include "theme/theme_table.h"
#include "voice/segment_info.h"

namespace tovi {
namespace {

namespace fs = std::filesystem;

// Runs whole viewers inside the test process against a private X server and checks what they draw,
// play and ask. The global environment starts the server and the toolkit once; the fixture then
// gives each test a fresh runtime folder and a modal hook that records every request and answers
// it through answer_. A typical test builds a CToviApp, calls InitInstance and then
// CreateMainWindow, drives the window by messages, keys or pointer events while pumping the main
// loop, and closes with ExitInstance. Results are read back as pixel counts of snapshots, as
// window state, or as the files the wav backend leaves when its streams close.
pid_t gXvfb = -1;
// Set only when both the X server and the toolkit have started. The fixture reads it to skip its
// tests instead of failing them on a machine without a display.
bool gDisplayReady = false;
std::string gDisplayProblem;

// Starts Xvfb on a free display; false with the reason when it cannot.
bool StartXvfb() {
    // Xvfb picks a free display itself and writes its number and a newline to the descriptor given
    // with -displayfd. It does so when it is ready for clients, so reading this pipe both learns
    // the number and waits for the server.
    int fds[2];
    if (pipe(fds) != 0) return false;
    // A failed fork gives -1, which takes the parent's path: with the write end closed, the read
    // below meets end of file at once and the empty number reports the failure.
    gXvfb = fork();
    if (gXvfb == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a killed test
        close(fds[0]);
        // The write end is named to Xvfb by number and has to stay open across the exec, which it
        // does because pipe() sets no close-on-exec flag.
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
               "1920x1080x24", static_cast<char*>(nullptr));
        // Reached only when the exec failed. _exit skips the exit handlers and stdio buffers
        // copied from the parent, and ending the child closes the last write end, so the parent
        // reads end of file.
        _exit(127);
    }
    // The parent has to drop its own copy of the write end, or the read loop would wait forever
    // when Xvfb dies without writing anything.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    // End of file came before any digit, so the server is not there. Otherwise the text before the
    // newline is the display: "7" becomes DISPLAY=":7".
    if (number.empty()) {
        gDisplayProblem = "Xvfb could not be started (is package xvfb installed?)";
        return false;
    }
    // Has to precede ui::InitToolkit, which connects to the display this variable names. Children
    // started later inherit it and so land on the same screen.
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

// The data folder of these tests, made once by whichever test comes first.
void EnsureGuiData() {
    const fs::path data = TOVI_GUI_DATA_DIR;
    // The marker is written into the staging folder last, before the rename, so a data folder that
    // has it is complete.
    if (fs::exists(data / "ready")) return;
    // Test processes may run side by side. Each builds under a name with its own process id, next
    // to the final folder, so that a single rename puts the whole tree in place and nobody sees
    // half of it.
    const fs::path staging = data.string() + ".tmp-" + std::to_string(getpid());
    // An earlier process with the same id may have been killed half way and left its folder
    // behind; creating links over the old ones would throw.
    fs::remove_all(staging);
    fs::create_directories(staging);
    const fs::path kit = TOVI_DATA_DIR;
    // Linked, not copied, so that a rebuilt kit's songs are the ones played
    // (the tests open copies of them, never the kit's own files).
    for (const char* name : {"music", "dls", "dic", "sample"})
        fs::create_directory_symlink(kit / name, staging / name);
    // A kit with pictures is linked like the other folders; without image/back the fixture code
    // writes a set of its own into the staging folder.
    if (fs::exists(kit / "image" / "back"))
        fs::create_directory_symlink(kit / "image", staging / "image");
    else
        testing::WriteImageKit((staging / "image").string());
    // The temporary stream is closed at the end of this statement, so the marker is on disk before
    // the folder is renamed.
    std::ofstream(staging / "ready") << "ready\n";
    std::error_code error;
    // Renaming onto a folder that already has contents fails. The error_code form turns that into
    // a value instead of an exception, because losing this race is an ordinary outcome.
    fs::rename(staging, data, error);
    if (error) fs::remove_all(staging);  // another test made it first
}

// Shared by all tests of the process: GoogleTest calls SetUp before the first of them and TearDown
// after the last. A start that fails is not an assertion here; it leaves gDisplayReady false and a
// reason in gDisplayProblem for the skip message.
class DisplayEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // The window's texts are checked in Japanese, which a C message
        // locale shows; the language tests set their own locale.
        if (const char* all = std::getenv("LC_ALL")) {
            // LC_ALL outranks every other locale variable, so LC_MESSAGES could not take effect
            // beside it. Its value moves to LANG, the weakest one: LC_ALL=en_US.UTF-8 becomes
            // LANG=en_US.UTF-8 with LC_MESSAGES=C, which keeps the UTF-8 encoding and changes the
            // message language only.
            setenv("LANG", all, 1);
            unsetenv("LC_ALL");
        }
        // A list of preferred languages from the caller's environment must not decide which texts
        // the tests see.
        unsetenv("LANGUAGE");
        setenv("LC_MESSAGES", "C", 1);
        if (!StartXvfb()) return;
        // Comes after the locale variables and DISPLAY are in place, since the toolkit takes both
        // from the environment as it starts.
        if (!ui::InitToolkit(&gDisplayProblem)) {
            gDisplayProblem += " (the Xvfb display)";
            return;
        }
        gDisplayReady = true;
    }
    void TearDown() override {
        // The guard matters because gXvfb is -1 until a fork succeeds, and kill(-1, ...) would
        // signal every process the user is allowed to signal.
        if (gXvfb > 0) {
            kill(gXvfb, SIGTERM);
            waitpid(gXvfb, nullptr, 0);
        }
    }
};

// Registered while the program's globals are initialised, so it is known before any test runs.
// GoogleTest takes ownership of the environment and deletes it; this pointer must not be used to
// do so.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

// Runs the main loop until `done` holds or `limitMs` has passed. Nothing tells the caller which of
// the two it was, so tests check the condition again afterwards.
void Pump(const std::function<bool()>& done, int limitMs) {
    ui::PumpEventsUntil(done, limitMs);
}
// Runs the main loop for a fixed time, for cases where the point is that nothing happens and there
// is no condition to wait for.
void PumpFor(int ms) {
    ui::PumpEventsFor(ms);
}

// The base of the window tests. It separates one test's sockets, songs and recordings from the
// next one's, and stands in for the user at every modal dialog, so that a test does not block on a
// box nobody closes.
class ViewerWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, and GoogleTest then leaves the test body out.
        if (!gDisplayReady) GTEST_SKIP() << "no X server: " << gDisplayProblem;
        EnsureGuiData();
        // A socket folder of this test only, so no other viewer answers.
        runtime_ = fs::path(::testing::TempDir()) / ("tovi-run-" + std::to_string(getpid()));
        // Tests in one process share the process id and therefore this path, so whatever an
        // earlier one left is removed first.
        fs::remove_all(runtime_);
        fs::create_directories(runtime_);
        // A runtime directory is meant to be accessible to its owner alone, which is what
        // XDG_RUNTIME_DIR promises to programs.
        chmod(runtime_.c_str(), 0700);
        // Has to be set before a CToviApp starts: the instance socket is created in this folder,
        // and a second viewer started by a test inherits the variable and finds the first one
        // there.
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        // Each request is recorded first and answered second, so answer_ can look at requests_
        // including the present one. Without answer_, a yes/no question gets No and anything else
        // OK. An answer_ that returns -1 lets the real box appear on screen, which the tests of
        // its look rely on.
        SetModalHook([this](const ModalRequest& request) {
            requests_.push_back(request);
            // The stored copy outlives the dialog, so the pointer is cleared in the copy. The
            // template id is still read from `request` itself, whose pointer is good until the
            // hook returns.
            requests_.back().dialog = nullptr;  // it lives only during the call
            dialogTemplates_.push_back(request.dialog ? request.dialog->GetTemplateId() : 0);
            return answer_ ? answer_(request) : (request.type & MB_YESNO ? IDNO : IDOK);
        });
    }
    void TearDown() override {
        // The hook holds this fixture's address and has to go before the fixture does.
        SetModalHook(nullptr);
        fs::remove_all(runtime_);
    }

    // A private copy of a kit song: opening may rewrite it.
    std::string SongCopy(const std::string& name) {
        // The copy keeps its name and lies in the runtime folder, so its path is absolute and it
        // vanishes with the test. Asking for the same song twice puts a fresh copy over the first.
        const fs::path copy = runtime_ / name;
        fs::copy_file(fs::path(TOVI_GUI_DATA_DIR) / "sample" / name, copy,
                      fs::copy_options::overwrite_existing);
        return copy.string();
    }

    // The window as the X server shows it; none when it cannot be read.
    std::optional<ui::Snapshot> Screenshot(CToviMainWnd& window) {
        // Captures at the size of the standard surface whatever size the window has now; for a
        // resized window CanvasShot is the one to use.
        const Rect s = SurfaceRect();
        return ui::CaptureWidget(window.GetCanvas(), s.width, s.height);
    }

    // Compares the whole text. A message that carries a reason on a second line does not match
    // here and needs SawFirstLine.
    bool Saw(const std::string& text) const {
        for (const ModalRequest& r : requests_)
            if (r.text == text) return true;
        return false;
    }
    // A message whose first line is `line`; its second line, or empty.
    std::optional<std::string> SawFirstLine(const std::string& line) const {
        // The text has to begin with `line` and then either end or break: "A" matches "A" (giving
        // an empty string) and "A\nwhy" (giving "why"), but not "AB". The first match in the order
        // shown wins, so tests clear requests_ before they provoke the next message.
        for (const ModalRequest& r : requests_)
            if (r.text.rfind(line, 0) == 0 &&
                (r.text.size() == line.size() || r.text[line.size()] == '\n'))
                return r.text.size() == line.size() ? std::string()
                                                    : r.text.substr(line.size() + 1);
        // No value means that no such message came, which differs from an empty string, a message
        // without a second line. Testing the optional for truth therefore checks the message
        // alone.
        return std::nullopt;
    }

    // Holds everything a test makes: the instance socket, the song copies and the wav backend's
    // recordings.
    fs::path runtime_;
    // Grows in the order the boxes came up until a test clears it, usually so that the next check
    // sees the messages of one step only.
    std::vector<ModalRequest> requests_;
    std::vector<int> dialogTemplates_;  // parallel to requests_: 0 for message boxes
    // The test's own replies. It runs inside the modal call, so it may inspect the live dialog or
    // pump further events before it answers.
    std::function<int(const ModalRequest&)> answer_;
};

// `colours` counts distinct colours, a sign that something varied was drawn; `white` and `yellow`
// count pixels of lyric text not yet sung and already sung.
struct PixelCounts {
    size_t colours = 0;
    size_t white = 0;
    size_t yellow = 0;
};

// Clips the rectangle at the right and bottom edge of the shot but not at the left and top, so `r`
// must not start at a negative position. The thresholds leave room for slight differences in
// shade; a blend such as (255, 255, 128) at the edge of a letter counts as neither white nor
// yellow.
PixelCounts CountPixels(const ui::Snapshot& shot, const Rect& r) {
    PixelCounts counts;
    std::set<uint32_t> seen;
    for (int y = r.y; y < r.Bottom() && y < shot.height; ++y)
        for (int x = r.x; x < r.Right() && x < shot.width; ++x) {
            const uint8_t* p = shot.Pixel(x, y);
            // The three colour bytes become one number, so (255, 128, 0) is stored as 0xFF8000 and
            // the size of the set is the number of different colours.
            seen.insert((p[0] << 16) | (p[1] << 8) | p[2]);
            if (p[0] > 230 && p[1] > 230 && p[2] > 230) ++counts.white;
            if (p[0] > 230 && p[1] > 230 && p[2] < 60) ++counts.yellow;
        }
    counts.colours = seen.size();
    return counts;
}

void Save(const ui::Snapshot& shot, const char* name) {
    // The pictures are for people to look at. No check reads them back, and the result of saving
    // is not looked at.
    ui::SavePng(shot, std::string(TOVI_BUILD_DIR) + "/tests/app/" + name);
}

// Started without arguments, the program opens its default song while processing the command line.
// The fixture's hook dismisses the notice, and the template ids it recorded show which dialog came
// first.
TEST_F(ViewerWindow, OpensTheDefaultSongAfterThePrivacyNoticeAndShowsItsTitlePage) {
    // The array makes a writable string, as argv entries have to be, and the trailing null closes
    // argv as it does for a real main().
    char program[] = "tovilane-viewer";
    char* argv[] = {program, nullptr};
    CToviApp app(1, argv);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_EQ(app.CreateMainWindow(), 0);
    // A step of its own after the window exists. Tests that leave it out start with no song loaded
    // and no default song opened.
    ASSERT_TRUE(app.ProcessCommandLine(1, argv));
    CToviMainWnd* window = app.MainWindow();
    ASSERT_NE(window->GetSong(), nullptr) << "the default song is opened";
    ASSERT_FALSE(dialogTemplates_.empty());
    // The expected id comes from a dialog made on the spot, so the check does not repeat a
    // resource number.
    EXPECT_EQ(dialogTemplates_.front(), CSecurityAlertDialog().GetTemplateId())
        << "the notice comes before the song";
    EXPECT_TRUE(window->PlayButton().IsEnabled());
    EXPECT_FALSE(window->StopButton().IsEnabled());

    const auto shot = Screenshot(*window);
    ASSERT_TRUE(shot);
    const PixelCounts title = CountPixels(*shot, kPictureArea);
    EXPECT_GT(title.white, 200u) << "white title and credits";
    EXPECT_GT(CountPixels(*shot, SurfaceRect()).colours, 50u) << "frame, text and buttons";
    Save(*shot, "title.png");
    app.ExitInstance();
}

// Plays in real time on the null backend, so it may wait through a whole intro before the first
// line is sung; that is what the long limit is for.
TEST_F(ViewerWindow, PlaysWithTheWipeFollowingTheVoiceAndStopsBackToTheTitlePage) {
    char program[] = "tovilane-viewer";
    char* argv[] = {program, nullptr};
    CToviApp app(1, argv);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_EQ(app.CreateMainWindow(), 0);
    CToviMainWnd* window = app.MainWindow();
    ASSERT_TRUE(window->OpenFile(SongCopy("tovilane.enka")));

    // The message is handled before the call returns, so the state can be checked on the next line
    // without pumping.
    window->SendMessage(WM_COMMAND, kCmdPlay, 0);
    ASSERT_TRUE(window->IsPlaying());
    EXPECT_FALSE(window->PlayButton().IsEnabled());
    EXPECT_TRUE(window->StopButton().IsEnabled());

    // Wait for a sung line with its wipe under way.
    auto midLine = [&] {
        // Forty percent of the line's display time has passed, so part of the text is already
        // yellow and the rest still white; a shot taken earlier could miss one of the two colours.
        const CSegmentInfo* s = window->CurrentSegment();
        return s && s->kind == kSegmentPhrase && !s->text.empty() &&
               LyricPercent(static_cast<int>(window->GetPlayTime()), s->displayStartMs,
                            s->displayEndMs) >= 40;
    };
    Pump(midLine, 90000);
    // The pump also returns when its time is up, so the condition is asked again, with the
    // position reached as a hint in the message.
    ASSERT_TRUE(midLine()) << "no lyric line reached; play time " << window->GetPlayTime();
    EXPECT_GT(window->GetPlayTime(), 0u);
    auto shot = Screenshot(*window);
    ASSERT_TRUE(shot);
    const PixelCounts band = CountPixels(*shot, LyricBand(kPictureArea));
    EXPECT_GT(band.yellow, 20u) << "the sung part is yellow";
    EXPECT_GT(band.white, 20u) << "the rest is white";
    Save(*shot, "lyric.png");

    window->SendMessage(WM_COMMAND, kCmdStop, 0);
    EXPECT_FALSE(window->IsPlaying());
    EXPECT_EQ(window->CurrentSegment(), nullptr);
    EXPECT_TRUE(window->PlayButton().IsEnabled());
    // Taken again after Stop: not one yellow pixel may be left in the lyric band.
    shot = Screenshot(*window);
    ASSERT_TRUE(shot);
    EXPECT_EQ(CountPixels(*shot, LyricBand(kPictureArea)).yellow, 0u) << "the title page again";
    app.ExitInstance();
}

// One file that exists but is no song and one that does not exist both have to leave the loaded
// song, its path and the Play button as they were.
TEST_F(ViewerWindow, AFileThatFailsToOpenIsReportedAndThePreviousSongStays) {
    char program[] = "tovilane-viewer";
    char* argv[] = {program, nullptr};
    CToviApp app(1, argv);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_EQ(app.CreateMainWindow(), 0);
    CToviMainWnd* window = app.MainWindow();
    const std::string good = SongCopy("tovilane.enka");
    ASSERT_TRUE(window->OpenFile(good));
    const fs::path garbage = runtime_ / "garbage.enka";
    std::ofstream(garbage) << "not a song";
    for (const std::string& bad : {garbage.string(), (runtime_ / "missing.enka").string()}) {
        // Without this the message for the first file would still be in the list when the second
        // is checked.
        requests_.clear();
        EXPECT_FALSE(window->OpenFile(bad));
        EXPECT_TRUE(SawFirstLine("ファイル(" + bad + ")が読み込めませんでした。")) << bad;
        EXPECT_EQ(window->GetSongPath(), good);
        EXPECT_NE(window->GetSong(), nullptr);
        EXPECT_TRUE(window->PlayButton().IsEnabled());
    }
    app.ExitInstance();
}

// Runs the notice three times with different user behaviour. It is dropped for the future only if
// the box was ticked and OK was given; the row with a tick and IDCANCEL shows that the tick alone
// is not enough.
TEST_F(ViewerWindow, ThePrivacyNoticeStopsOnlyWhenTickedAndConfirmed) {
    struct Case {
        bool tick;
        int answer;
        bool showAgain;
    };
    const Case cases[] = {
        {true, IDOK, false},
        {false, IDOK, true},
        {true, IDCANCEL, true},  // closed by the window's close button or Escape
    };
    for (const Case& c : cases) {
        std::string shownText;
        // Acts as the user while the dialog is alive: reads the text shown, sets the tick, and
        // gives the answer that DoModal then returns. The items can be reached only here, before
        // the hook gives control back.
        answer_ = [&](const ModalRequest& r) {
            // Null for a message box, which has no dialog object, and for any other dialog; those
            // are simply given OK.
            auto* notice = dynamic_cast<CSecurityAlertDialog*>(r.dialog);
            if (!notice) return IDOK;
            shownText = ui::TextViewText(notice->GetItem(CSecurityAlertDialog::kNoticeTextId));
            ui::SetToggleActive(notice->GetItem(CSecurityAlertDialog::kDontShowAgainId), c.tick);
            return c.answer;
        };
        CSecurityAlertDialog notice;
        EXPECT_EQ(notice.DoModal(nullptr), c.answer);
        EXPECT_EQ(notice.ShowAgain(), c.showAgain) << c.tick << " " << c.answer;
        EXPECT_EQ(shownText, SecurityAlertText());
    }
}

// Each option goes through the complete Run(), which has to come back with 0 after one message
// box, without a song having been opened.
TEST_F(ViewerWindow, AnyOptionShowsTheUsageAndEndsWithExitCodeZero) {
    for (const char* option : {"-h", "-H", "/?", "-x"}) {
        requests_.clear();
        char program[] = "tovilane-viewer";
        // argv needs characters that may be written to, which a string literal does not offer; the
        // copy lives as long as the app that uses it.
        std::string copy = option;
        char* argv[] = {program, copy.data(), nullptr};
        CToviApp app(2, argv);
        EXPECT_EQ(app.Run(), 0) << option;
        ASSERT_EQ(requests_.size(), 1u) << option << ": only the usage, no song";
        EXPECT_EQ(requests_[0].text, "TovilaneViewer [-hH] filename");
        EXPECT_EQ(requests_[0].caption, "Tovilane ビューアー");
        // The type combines a button choice in its low bits with an icon in the next four; the
        // mask keeps the icon alone for the comparison.
        EXPECT_EQ(requests_[0].type & 0xF0, MB_ICONERROR);
    }
}

// Runs a second viewer with `args` while pumping this one; its exit status.
// The hand-off is handled on this viewer's main loop after the second one
// has gone: with `handled`, pumps until it is true (within a bound).
int SecondStart(const std::vector<std::string>& args,
                const std::function<bool()>& handled = nullptr) {
    // The argument list is finished before the fork, so the child has nothing to allocate and goes
    // straight to execv. The const_casts are harmless because execv does not write to its
    // arguments.
    std::vector<char*> argv{const_cast<char*>(TOVI_VIEWER_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = -1;
    // With WNOHANG the call returns 0 while the child runs, so this process goes on serving its
    // own main loop instead of blocking. When the child has ended the same call reaps it and fills
    // in `status`.
    Pump([&] { return waitpid(child, &status, WNOHANG) == child; }, 30000);
    if (handled)
        Pump(handled, 10000);
    else
        PumpFor(500);  // nothing to see happen: give a stray message its chance
    // If the child did not end in time, `status` is still -1, which WIFEXITED rejects, and the
    // result is -1. A child that returns -1 from main is seen as 255, since only the low eight
    // bits of an exit code get through.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Takes one running viewer through the states a hand-off can meet: no song, a loaded song, a
// playing song, and a start without a file. Each stage depends on the song and the playing state
// the stage before it left.
TEST_F(ViewerWindow, ASecondStartHandsItsFileToTheFirstWhichAsksFirst) {
    char program[] = "tovilane-viewer";
    char* argv[] = {program, nullptr};
    CToviApp app(1, argv);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_EQ(app.CreateMainWindow(), 0);
    CToviMainWnd* window = app.MainWindow();
    const std::string first = SongCopy("tovilane.enka");
    const std::string second = SongCopy("touge.enka");
    const std::string third = SongCopy("sakaba.enka");

    // Idle without a song: opened without a question; only the first name counts.
    requests_.clear();
    // Waiting for the path to change is what tells that the hand-off was handled, since the second
    // process is gone before this one opens the file.
    EXPECT_EQ(SecondStart({first, third}, [&] { return !window->GetSongPath().empty(); }), 255)
        << "the second start ends with -1";
    EXPECT_EQ(window->GetSongPath(), first);
    EXPECT_FALSE(Saw(LoadAppString(kStrAskOpenNew)));

    // Loaded: asked, and Yes opens it.
    answer_ = [](const ModalRequest& r) { return r.type & MB_YESNO ? IDYES : IDOK; };
    EXPECT_EQ(SecondStart({second}, [&] { return window->GetSongPath() != first; }), 255);
    EXPECT_TRUE(Saw(LoadAppString(kStrAskOpenNew)));
    EXPECT_EQ(window->GetSongPath(), second);

    // Playing: asked the playing question; No keeps playing.
    window->Play();
    ASSERT_TRUE(window->IsPlaying());
    // Back to the fixture's default, which says No to a yes/no question.
    answer_ = nullptr;
    requests_.clear();
    EXPECT_EQ(SecondStart({third}, [&] { return Saw(LoadAppString(kStrAskWhilePlaying)); }), 255);
    EXPECT_TRUE(Saw(LoadAppString(kStrAskWhilePlaying)));
    EXPECT_TRUE(window->IsPlaying());
    EXPECT_EQ(window->GetSongPath(), second);

    // Without arguments: brought forward only.
    requests_.clear();
    // With no condition given, SecondStart pumps for half a second more, long enough for an
    // unwanted question to turn up in requests_.
    EXPECT_EQ(SecondStart({}), 255);
    EXPECT_TRUE(requests_.empty());
    EXPECT_TRUE(window->IsPlaying());
    app.ExitInstance();
}

// ---- Opening from anywhere, one question per hand-off, clean ends ----

// A second start run in `folder`; its exit status.
int SecondStartIn(const fs::path& folder, const std::vector<std::string>& args) {
    // The working folder belongs to the whole process, so it has to be put back before anything
    // else here uses a relative path.
    const fs::path before = fs::current_path();
    fs::current_path(folder);  // the child inherits it
    const int status = SecondStart(args);
    fs::current_path(before);
    return status;
}

// An absolute path begins with a slash, as the option "/?" does, so the test also makes sure that
// such a name is taken as a file. The loop covers names on the viewer's own command line, the part
// after it a relative name handed over by a second process.
TEST_F(ViewerWindow, OpensASongGivenByAbsolutePathByRelativePathAndHandedOverFromAnotherFolder) {
    const std::string absolute = SongCopy("tovilane.enka");
    const fs::path before = fs::current_path();
    for (const std::string& name : {absolute, std::string("tovilane.enka")}) {
        requests_.clear();
        // Makes the bare file name valid; the absolute name in the first round does not depend on
        // it.
        fs::current_path(runtime_);
        char program[] = "tovilane-viewer";
        std::string copy = name;
        char* argv[] = {program, copy.data(), nullptr};
        CToviApp app(2, argv);
        ASSERT_TRUE(app.InitInstance());
        ASSERT_EQ(app.CreateMainWindow(), 0);
        EXPECT_TRUE(app.ProcessCommandLine(2, argv)) << name;
        fs::current_path(before);
        EXPECT_FALSE(Saw(LoadAppString(kStrUsage))) << name << " is a file, not an option";
        // A name from the viewer's own command line is kept as it was given, relative or not. A
        // handed-over one arrives as a full path, as the last part of this test shows.
        EXPECT_EQ(app.MainWindow()->GetSongPath(), name);
        EXPECT_NE(app.MainWindow()->GetSong(), nullptr) << name;
        app.ExitInstance();
    }

    // The running instance's folder is not the second start's.
    char program[] = "tovilane-viewer";
    char* argv[] = {program, nullptr};
    CToviApp app(1, argv);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_EQ(app.CreateMainWindow(), 0);
    // "songs/a.enka" exists below this folder and not below the running viewer's own, so the file
    // can be opened only if the name was resolved where the second start ran.
    const fs::path other = runtime_ / "elsewhere";
    fs::create_directories(other / "songs");
    fs::copy_file(absolute, other / "songs" / "a.enka");
    EXPECT_EQ(SecondStartIn(other, {"songs/a.enka"}), 255);
    EXPECT_EQ(app.MainWindow()->GetSongPath(), (other / "songs" / "a.enka").string());
    EXPECT_NE(app.MainWindow()->GetSong(), nullptr);
    app.ExitInstance();
}

// Floods a viewer that has a song with 100 hand-offs while its first question is still open. They
// must not pile up questions or nest them; the viewer keeps the newest file, and the one answer
// applies to that.
TEST_F(ViewerWindow, AHundredHandOffsWhileASongIsLoadedAskOneQuestionWhichOpensTheLast) {
    char program[] = "tovilane-viewer";
    char* argv[] = {program, nullptr};
    CToviApp app(1, argv);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_EQ(app.CreateMainWindow(), 0);
    CToviMainWnd* window = app.MainWindow();
    ASSERT_TRUE(window->OpenFile(SongCopy("tovilane.enka")));
    const std::string other = SongCopy("touge.enka");
    const std::string last = SongCopy("sakaba.enka");
    // The socket a running viewer listens on lies in the runtime folder and is named after the
    // window class.
    const std::string socket = (runtime_ / kMainWindowClass).string();

    // Captured by reference below: the value is set by the fork further down, before the loop is
    // pumped and the first question can come up.
    pid_t sender = -1;
    int open = 0, mostOpen = 0, questions = 0;
    bool allArrived = false;
    // Runs while the question is open. `open` counts the questions open at this moment and
    // `mostOpen` the highest value seen, so a second question raised from the nested pumping would
    // bring it to 2.
    answer_ = [&](const ModalRequest& r) {
        if (!(r.type & MB_YESNO)) return IDOK;
        ++questions;
        mostOpen = std::max(mostOpen, ++open);
        if (questions == 1) {
            // As a user would be: the question stays open while the rest arrive.
            int status = 0;
            // Reaps the sender, which means that all messages have been sent; the next wait is for
            // the last of them to have been received as well.
            Pump([&] { return waitpid(sender, &status, WNOHANG) == sender; }, 60000);
            Pump([&] { return window->PendingHandOff() == last; }, 10000);
            allArrived = window->PendingHandOff() == last;
        }
        --open;
        return IDYES;
    };
    sender = fork();
    if (sender == 0) {
        // The child talks to the socket directly instead of starting 100 viewers. Each message
        // holds the program name and a file name, one per line; rounds 0 to 98 name `other` and
        // round 99 names `last`.
        for (int i = 0; i < 100; ++i)
            ui::SendToInstance(socket, kHandOffTag,
                               "tovilane-viewer\n" + (i == 99 ? last : other) + "\n");
        // Leaves without running exit handlers: the child shares the parent's X connection and
        // test state and must not shut either down.
        _exit(0);
    }
    // The whole answer, nested waits included, runs within this pump, and the song is opened as
    // soon as the answer is returned.
    Pump([&] { return questions > 0; }, 30000);
    ASSERT_EQ(questions, 1);
    EXPECT_TRUE(allArrived);
    EXPECT_EQ(mostOpen, 1) << "never a question inside a question";
    EXPECT_EQ(window->GetSongPath(), last) << "the one question answers the last hand-off";
    EXPECT_TRUE(window->PendingHandOff().empty());
    // Gives a late second question the chance to show up, so that the count is still one for good
    // reason.
    PumpFor(300);
    EXPECT_EQ(questions, 1);
    EXPECT_NE(window->GetSong(), nullptr);
    app.ExitInstance();
}

// Sorted because a directory is listed in no fixed order, and the callers compare complete lists.
// The order is that of text, so "voice-10" comes before "voice-2"; WavBackendScope::Streams sorts
// by number instead.
std::vector<std::string> FilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Uses the complete Run() with its own main loop, so the steps have to come from a timer inside
// that loop. The wav backend makes rendering visible: a file that grows while stopped, or one left
// unfinished at the end, would show it.
TEST_F(ViewerWindow, NothingIsRenderedWhileStoppedAndSigtermEndsAsClosingTheWindowDoes) {
    const fs::path wav = runtime_ / "wav";
    fs::create_directories(wav);
    setenv("TOVILANE_AUDIO", ("wav:" + wav.string()).c_str(), 1);
    const std::string song = SongCopy("tovilane.enka");
    char program[] = "tovilane-viewer";
    std::string copy = song;
    char* argv[] = {program, copy.data(), nullptr};
    CToviApp app(2, argv);

    // Scripted from inside the program's own loop: play, stop, play, SIGTERM.
    struct Script {
        // The position in the script: 0 waits for the song, 1 plays, 2 to 12 count ticks while
        // stopped, 13 plays again, and 14 means that SIGTERM has been sent.
        int step = 0;
        std::vector<std::string> whileLoaded, afterStop, afterPause;
        std::vector<uintmax_t> sizesAfterStop;
        bool socketWhilePlaying = false;
    } script;
    const fs::path socket = runtime_ / kMainWindowClass;
    // Sizes in the order of the sorted names, so two calls can be compared as lists as long as the
    // files are the same.
    auto sizes = [&] {
        std::vector<uintmax_t> out;
        for (const auto& name : FilesIn(wav)) out.push_back(fs::file_size(wav / name));
        return out;
    };
    // One tick of the script, every 100 ms. True keeps the timer; false ends it after the last
    // step.
    std::function<bool()> tick = [&] {
        CToviMainWnd* window = app.MainWindow();
        // The timer starts before Run() has made the window and loaded the song, so early ticks
        // just wait.
        if (!window || !window->GetSong()) return true;
        if (script.step == 0) {
            script.whileLoaded = FilesIn(wav);
            window->SendMessage(WM_COMMAND, kCmdPlay, 0);
            script.step = 1;
        } else if (script.step == 1) {
            // Half a second of song gives both streams something to write before they are closed.
            if (window->GetPlayTime() < 500) return true;
            window->SendMessage(WM_COMMAND, kCmdStop, 0);
            script.afterStop = FilesIn(wav);
            script.sizesAfterStop = sizes();
            // From here ten ticks raise the step from 2 to 12, one each, which at 100 ms makes
            // about a second of standstill before the sizes are compared.
            script.step = 2;
        } else if (script.step < 12) {
            ++script.step;  // about a second, stopped
        } else if (script.step == 12) {
            script.afterPause = FilesIn(wav);
            EXPECT_EQ(sizes(), script.sizesAfterStop) << "no frames while stopped";
            window->SendMessage(WM_COMMAND, kCmdPlay, 0);
            script.step = 13;
        } else {
            if (window->GetPlayTime() < 500) return true;
            // Noted while the program still runs; after Run() the socket must be gone, which
            // proves something only if it was there before.
            script.socketWhilePlaying = fs::exists(socket);
            script.step = 14;
            // The signal goes to the test process itself, and Run() has to return normally from it
            // for the checks below to be reached at all.
            kill(getpid(), SIGTERM);
            return false;
        }
        return true;
    };
    // GLib takes a plain function, which the unary plus makes of the lambda. The script travels as
    // the data pointer, so `tick` has to live as long as the timer does.
    const unsigned timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, 100,
        +[](gpointer data) -> gboolean {
            return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_CONTINUE
                                                                  : G_SOURCE_REMOVE;
        },
        &tick, nullptr);
    const int exitCode = app.Run();
    // At step 14 the tick returned false and GLib has already removed the source. Otherwise it is
    // still active with a pointer to a local variable and has to be removed here.
    if (script.step < 14) g_source_remove(timer);
    // The environment outlives the test, so later tests in the process get the null backend back.
    setenv("TOVILANE_AUDIO", "null", 1);

    EXPECT_EQ(exitCode, 0);
    ASSERT_EQ(script.step, 14) << "the script did not run to its end";
    EXPECT_TRUE(script.whileLoaded.empty()) << "a loaded song opens no stream";
    // The numbers count streams in the process, so the names hold only if no earlier test in it
    // has used the wav backend.
    EXPECT_EQ(script.afterStop, (std::vector<std::string>{"synth-1.wav", "voice-1.wav"}))
        << "Stop closes both streams, which finish their files";
    EXPECT_EQ(script.afterPause, script.afterStop);
    EXPECT_TRUE(script.socketWhilePlaying);
    EXPECT_FALSE(fs::exists(socket)) << "the socket is removed";
    const auto files = FilesIn(wav);
    EXPECT_EQ(files, (std::vector<std::string>{"synth-1.wav", "synth-2.wav", "voice-1.wav",
                                               "voice-2.wav"}))
        << "no partial file";
    // 44 bytes are the header of a plain PCM wav file. The 4000 beyond it are 2000 samples of 16
    // bits, for the voice at 16 samples a millisecond 125 ms.
    for (const auto& name : files) EXPECT_GT(fs::file_size(wav / name), 44u + 4000) << name;
}

// One step is 65535 / 8 = 8191 in whole numbers. Eight steps down from full leave 65535 - 65528 =
// 7, so it takes a ninth to reach 0 and switch the button off. The way up starts at an exact 0 and
// therefore meets other values.
TEST_F(ViewerWindow, TheVolumeButtonsMoveTheLevelByEighthsAndDisableAtTheEnds) {
    char program[] = "tovilane-viewer";
    char* argv[] = {program, nullptr};
    CToviApp app(1, argv);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_EQ(app.CreateMainWindow(), 0);
    CToviMainWnd* window = app.MainWindow();
    ASSERT_FALSE(window->Volume().IsSystemMixer()) << "the null backend has no mixer";
    const CVolume& volume = window->Volume();
    // The check inside the lambda makes a failed reading show up where it happens instead of
    // passing as a volume of 0.
    auto value = [&] {
        uint32_t v = 0;
        EXPECT_TRUE(volume.GetValue(v));
        return v;
    };
    // Each press through the mouse, as a user gives it.
    auto click = [&](const BitmapButton& button) {
        const Rect r = button.GetRect();
        const intptr_t at = MakePointParam(r.x + r.width / 2, r.y + r.height / 2);
        window->WindowProc(WM_LBUTTONDOWN, 0, at);
        window->WindowProc(WM_LBUTTONUP, 0, at);
    };
    ASSERT_EQ(value(), 65535u);
    EXPECT_FALSE(window->VolumeUpButton().IsEnabled());
    EXPECT_TRUE(window->VolumeDownButton().IsEnabled());
    EXPECT_EQ(window->VolumeIndicator().LevelIndex(), 3);
    std::vector<uint32_t> down;
    for (int i = 0; i < 10; ++i) {
        click(window->VolumeDownButton());
        down.push_back(value());
    }
    EXPECT_EQ(down,
              (std::vector<uint32_t>{57344, 49153, 40962, 32771, 24580, 16389, 8198, 7, 0, 0}))
        << "the tenth press hits a disabled button";
    EXPECT_FALSE(window->VolumeDownButton().IsEnabled());
    EXPECT_TRUE(window->VolumeUpButton().IsEnabled());
    EXPECT_EQ(window->VolumeIndicator().LevelIndex(), 0);
    // Four steps up from 0 give 4 * 8191 = 32764, not the 32771 that was passed on the way down.
    for (int i = 0; i < 4; ++i) click(window->VolumeUpButton());
    EXPECT_EQ(value(), 4u * 8191);
    EXPECT_EQ(window->VolumeIndicator().LevelIndex(), 1);
    const auto shot = Screenshot(*window);
    ASSERT_TRUE(shot);
    Save(*shot, "volume.png");
    // Four of these five steps lead to 65528; the fifth would pass the maximum and is held at
    // 65535, where the Up button switches off.
    for (int i = 0; i < 5; ++i) click(window->VolumeUpButton());
    EXPECT_EQ(value(), 65535u);
    EXPECT_FALSE(window->VolumeUpButton().IsEnabled());
    EXPECT_EQ(window->VolumeIndicator().LevelIndex(), 3);

    // A change made elsewhere shows once the mixer's notice for this control arrives.
    audio::SetApplicationVolume(0);
    // One notice with a wrong mixer and one with a wrong control: both parts have to match before
    // the window reads the level again.
    window->WindowProc(kMixerControlChangeMessage, volume.MixerId() + 1, CVolume::kControlId);
    window->WindowProc(kMixerControlChangeMessage, volume.MixerId(), CVolume::kControlId + 1);
    EXPECT_EQ(window->VolumeIndicator().LevelIndex(), 3) << "another mixer's or control's notice";
    window->WindowProc(kMixerControlChangeMessage, volume.MixerId(), CVolume::kControlId);
    EXPECT_EQ(window->VolumeIndicator().LevelIndex(), 0);
    EXPECT_FALSE(window->VolumeDownButton().IsEnabled());
    EXPECT_TRUE(window->VolumeUpButton().IsEnabled());
    app.ExitInstance();
}

// ---- Errors that say why ----

TEST_F(ViewerWindow, ALoadErrorKeepsItsTextAndAddsTheReasonOnASecondLine) {
    char program[] = "tovilane-viewer";
    char* argv[] = {program, nullptr};
    CToviApp app(1, argv);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_EQ(app.CreateMainWindow(), 0);
    CToviMainWnd* window = app.MainWindow();
    const std::string good = SongCopy("tovilane.enka");
    auto song = LoadSongFile(good, tovi::kDefaultDigestSalt);
    ASSERT_TRUE(song.ok());
    std::string bytes;
    {
        std::ifstream in(good, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The reasons below quote this size, and the noise file is made just as long so that the size
    // check does not catch it first.
    ASSERT_EQ(bytes.size(), 2612u);
    // The temporary stream is closed when its statement ends, so the file is complete by the time
    // its path is returned.
    auto write = [&](const std::string& name, const std::string& content) {
        const std::string path = (runtime_ / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    };
    std::string flipped = bytes;
    // One bit changed and the size kept: nothing but the digest can tell this file from the good
    // one.
    flipped[1000] ^= 0x01;
    std::string noise(2612, '\0');
    // A fixed formula instead of random numbers, so that each run tests the same bytes: the first
    // is 13, the second (7919 + 13) & 0xFF = 252.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) & 0xFF);
    USongData slow = song.value().record;
    // Written by WriteSongFile and not patched in the bytes, so that the digest fits and the tempo
    // itself is what gets refused.
    slow.tempo = 0;
    const std::string outside = (runtime_ / "outside.enka").string();
    ASSERT_TRUE(WriteSongFile(outside, tovi::kDefaultDigestSalt, slow));
    USongData personal = song.value().record;
    // A song with this field filled is rewritten when it is opened. With the file made read-only
    // below, that write is what fails, which is why this case expects the other message.
    std::memset(personal.personalField2, 'A', 10);
    const std::string readOnly = (runtime_ / "readonly.enka").string();
    ASSERT_TRUE(WriteSongFile(readOnly, tovi::kDefaultDigestSalt, personal));
    chmod(readOnly.c_str(), 0444);

    // `message` is the string id of the first line, and `reasonHas` a part of the second line that
    // belongs to this one cause.
    struct Case {
        std::string path;
        unsigned message;
        std::string reasonHas;
    };
    const Case cases[] = {
        {write("truncated.enka", bytes.substr(0, 1000)), kStrCannotRead, "1000 bytes"},
        {write("empty.enka", ""), kStrCannotRead, "0 bytes"},
        {write("text.enka", "title: not a song\n"), kStrCannotRead, "a song file has 2612"},
        {write("noise.enka", noise), kStrCannotRead, "digest does not match"},
        {write("flipped.enka", flipped), kStrCannotRead, "digest does not match"},
        {(runtime_ / "missing.enka").string(), kStrCannotRead, "No such file"},
        {outside, kStrCannotRead, "outside the format: tempo 0"},
        {readOnly, kStrCannotWrite, "read-only (owner "},
    };
    for (const Case& c : cases) {
        requests_.clear();
        EXPECT_FALSE(window->OpenFile(c.path));
        const auto reason = SawFirstLine(FormatWithPath(LoadAppString(c.message), c.path));
        ASSERT_TRUE(reason) << c.path << ": the message's own text stands as its first line";
        EXPECT_NE(reason->find(c.reasonHas), std::string::npos) << c.path << ": " << *reason;
        EXPECT_EQ(reason->find('\n'), std::string::npos) << "one line of reason";
    }
    // The second line also names the file's permissions in octal, as they were set above.
    EXPECT_NE(SawFirstLine(FormatWithPath(LoadAppString(kStrCannotWrite), readOnly))->find("0444"),
              std::string::npos);

    // The box itself, as a user sees it: the icon, the reason, the program's own button.
    std::optional<ui::DialogLook> look;
    std::optional<ui::Snapshot> shot;
    // The timer callback has a single data pointer, so the addresses of both results are passed as
    // one pair. The pair and both results live in this function until the timer is gone.
    std::pair<std::optional<ui::DialogLook>*, std::optional<ui::Snapshot>*> outputs(&look, &shot);
    // For the error box -1 hands over to the real dialog; anything else is still answered by the
    // hook.
    answer_ = [](const ModalRequest& r) { return r.type & MB_ICONERROR ? -1 : IDOK; };
    // OpenFile does not return while the box is open, so this timer runs in the box's own event
    // loop. It waits until a dialog is there, records it and closes it, which lets OpenFile go on.
    const unsigned watcher = g_timeout_add(
        100,
        +[](gpointer data) -> gboolean {
            auto* out = static_cast<
                std::pair<std::optional<ui::DialogLook>*, std::optional<ui::Snapshot>*>*>(data);
            GtkWidget* dialog = ui::ShownDialog();
            if (!dialog) return G_SOURCE_CONTINUE;
            // The size asked for does not matter here: this capture serves to wait for the first
            // drawing, after which the dialog has its final size.
            ui::CaptureWidget(dialog, 1, 1);  // waits until it is drawn
            const ui::DialogLook seen = ui::LookAtDialog(dialog);
            *out->second = ui::CaptureWidget(dialog, seen.width, seen.height);
            *out->first = ui::LookAtDialog(dialog);
            ui::CloseDialog(dialog);
            return G_SOURCE_REMOVE;
        },
        &outputs);
    const std::string shown = write("shown.enka", flipped);
    EXPECT_FALSE(window->OpenFile(shown));
    // A watcher that found its dialog has removed itself. One that did not is still running with
    // pointers to these locals and has to be stopped before the function is left.
    if (!look) g_source_remove(watcher);
    ASSERT_TRUE(look) << "the error box was never on screen";
    EXPECT_EQ(look->title, "Tovilane ビューアー");
    EXPECT_TRUE(look->hasIcon);
    EXPECT_EQ(look->buttons, (std::vector<std::string>{"OK"}));
    ASSERT_GE(look->texts.size(), 2u);
    EXPECT_EQ(look->texts[0], FormatWithPath(LoadAppString(kStrCannotRead), shown));
    EXPECT_NE(look->texts[1].find("digest does not match"), std::string::npos);
    ASSERT_TRUE(shot);
    Save(*shot, "error-reason.png");
    // Each file opened in this test was refused, so there is no earlier song to fall back on.
    EXPECT_EQ(window->GetSongPath(), "") << "nothing was open before";
    app.ExitInstance();
}

// Lets the real question appear, reads its buttons and closes it without choosing one. That must
// count as No and leave the loaded song in place.
TEST_F(ViewerWindow, QuestionsAskWithTheProgramsOwnButtonsWhateverTheLocale) {
    char program[] = "tovilane-viewer";
    char* argv[] = {program, nullptr};
    CToviApp app(1, argv);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_EQ(app.CreateMainWindow(), 0);
    CToviMainWnd* window = app.MainWindow();
    ASSERT_TRUE(window->OpenFile(SongCopy("tovilane.enka")));
    std::optional<ui::DialogLook> look;
    answer_ = [](const ModalRequest& r) { return r.type & MB_YESNO ? -1 : IDOK; };
    const unsigned watcher = g_timeout_add(
        100,
        +[](gpointer data) -> gboolean {
            GtkWidget* dialog = ui::ShownDialog();
            if (!dialog) return G_SOURCE_CONTINUE;
            *static_cast<std::optional<ui::DialogLook>*>(data) = ui::LookAtDialog(dialog);
            ui::CloseDialog(dialog);
            return G_SOURCE_REMOVE;
        },
        &look);
    // The question can come up during the pumping inside SecondStart or in the wait after it; the
    // watcher is already running and catches it in either place.
    EXPECT_EQ(SecondStart({SongCopy("touge.enka")}), 255);
    Pump([&] { return look.has_value(); }, 10000);
    if (!look) g_source_remove(watcher);
    ASSERT_TRUE(look) << "the question was never on screen";
    EXPECT_EQ(look->buttons, (std::vector<std::string>{"はい", "いいえ"}));
    EXPECT_TRUE(look->hasIcon);
    EXPECT_EQ(look->texts.at(0), LoadAppString(kStrAskOpenNew));
    EXPECT_NE(window->GetSongPath().find("tovilane.enka"), std::string::npos)
        << "closing the box is a No";
    app.ExitInstance();
}

// ---- The look ----

double Luminance(const uint8_t* p) {
    // Undoes the sRGB curve for one channel, which is nearly straight close to black and a power
    // function above. The weights then favour green, as the eye does, and add up to 1, so black
    // gives 0 and white 1.
    auto linear = [](uint8_t c) {
        const double v = c / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(p[0]) + 0.7152 * linear(p[1]) + 0.0722 * linear(p[2]);
}

// Measures readability instead of comparing pictures: the pixels of the lyric band are divided
// into text, outline and background, and the lighter part of the background is set against white.
TEST_F(ViewerWindow, ALyricLineOverTheLightBridgePictureStandsOutAsWhiteOnDark) {
    char program[] = "tovilane-viewer";
    char* argv[] = {program, nullptr};
    CToviApp app(1, argv);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_EQ(app.CreateMainWindow(), 0);
    CToviMainWnd* window = app.MainWindow();
    ASSERT_TRUE(window->OpenFile(SongCopy("yuzuki.enka")));
    window->SendMessage(WM_COMMAND, kCmdPlay, 0);
    ASSERT_TRUE(window->IsPlaying());
    auto midLine = [&] {
        const CSegmentInfo* s = window->CurrentSegment();
        return s && s->kind == kSegmentPhrase && !s->text.empty() &&
               LyricPercent(static_cast<int>(window->GetPlayTime()), s->displayStartMs,
                            s->displayEndMs) >= 30;
    };
    Pump(midLine, 90000);
    ASSERT_TRUE(midLine());
    PumpFor(1500);  // the picture's fade-in has run its course
    const auto shot = Screenshot(*window);
    ASSERT_TRUE(shot);
    Save(*shot, "lyric-light-picture.png");
    // What is neither the white or yellow text nor its black outline is
    // the picture behind the line: its lighter pixels set the contrast.
    const Rect band = LyricBand(kPictureArea);
    std::vector<double> behind;
    size_t text = 0;
    for (int y = band.y; y < band.Bottom(); ++y)
        for (int x = band.x; x < band.Right(); ++x) {
            const uint8_t* p = shot->Pixel(x, y);
            // White and yellow text both have high red and green, so blue need not be asked. These
            // pixels are counted as proof that a line was there to measure.
            if (p[0] > 230 && p[1] > 230) {
                ++text;
                continue;
            }
            if (p[0] < 8 && p[1] < 8 && p[2] < 8) continue;
            behind.push_back(Luminance(p));
        }
    EXPECT_GT(text, 50u) << "a lyric line is shown";
    ASSERT_FALSE(behind.empty());
    std::sort(behind.begin(), behind.end());
    // The value below which 95 % of the background pixels lie, so a few bright strays do not
    // decide. With 200 pixels this is index 190, and the index stays within range for any list
    // that is not empty.
    const double light = behind[behind.size() * 95 / 100];
    // The WCAG contrast ratio with white (luminance 1) on top, 4.5 being its limit for normal
    // text. It demands a background luminance of at most 1.05 / 4.5 - 0.05, about 0.183.
    EXPECT_GE(1.05 / (light + 0.05), 4.5) << "white against the band's lighter pixels";
    window->SendMessage(WM_COMMAND, kCmdStop, 0);
    app.ExitInstance();
}

// Shows the About box and an error box for real, one after the other, and lets a single watcher
// record and close both.
TEST_F(ViewerWindow, TheAboutBoxAndEveryWindowCarryTheApplicationsIcon) {
    char program[] = "tovilane-viewer";
    char* argv[] = {program, nullptr};
    CToviApp app(1, argv);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_EQ(app.CreateMainWindow(), 0);
    EXPECT_TRUE(HasAppIcon()) << "the bundled icon is in the icon theme";
    EXPECT_EQ(ui::WindowIconName(app.MainWindow()->GetHandle()), kAppIconName);
    std::vector<ui::DialogLook> looks;
    answer_ = [](const ModalRequest&) { return -1; };
    // Stays active after the first dialog because a second one follows, so it has to be removed by
    // hand once both calls have returned.
    const unsigned watcher = g_timeout_add(
        100,
        +[](gpointer data) -> gboolean {
            GtkWidget* dialog = ui::ShownDialog();
            if (!dialog) return G_SOURCE_CONTINUE;
            auto* seen = static_cast<std::vector<ui::DialogLook>*>(data);
            ui::CaptureWidget(dialog, 1, 1);  // waits until it is drawn
            seen->push_back(ui::LookAtDialog(dialog));
            if (seen->size() == 1)
                if (auto shot = ui::CaptureWidget(dialog, seen->back().width, seen->back().height))
                    Save(*shot, "about.png");
            ui::CloseDialog(dialog);
            return G_SOURCE_CONTINUE;
        },
        &looks);
    // Comes back only when the watcher has closed the box, so the entries in `looks` follow the
    // order of these two calls.
    app.MainWindow()->SendMessage(WM_COMMAND, kCmdAbout, 0);
    app.MainWindow()->ShowErrorText("x\ny");
    g_source_remove(watcher);
    ASSERT_EQ(looks.size(), 2u);
    const std::vector<std::string> appIcon{kAppIconName};
    EXPECT_EQ(looks[0].iconNames, appIcon) << "the About box shows the program's icon";
    for (const ui::DialogLook& look : looks) EXPECT_EQ(look.windowIcon, kAppIconName) << look.title;
    app.ExitInstance();
}

// Needs no window and therefore no X server. The bundled bytes must equal a table built anew, so a
// change to the themes without a new bundle fails here.
TEST(ViewerResources, TheBundleCarriesTheThemeTableTheImageKitDrewFrom) {
    EXPECT_EQ(BundledThemeTable(), themes::BuildThemeTableBlob());
}

// ---- English beside Japanese, the keyboard ----

// The locale variables of one test, the interface's language put back after it.
class LocaleScope {
  public:
    // Clears all four variables before it sets the given ones. A value from the caller's
    // environment, above all LC_ALL, would otherwise outrank what the test asks for.
    explicit LocaleScope(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
        for (const auto& [name, value] : values) setenv(name, value, 1);
    }
    // The order matters: first the variables, then the C library's message locale, and last the
    // interface language, which is worked out from them. Declare the scope before the app, so that
    // the app is gone by then.
    ~LocaleScope() {
        for (const auto& [name, value] : saved_)
            value ? setenv(name, value->c_str(), 1) : unsetenv(name);
        setlocale(LC_MESSAGES, messages_.c_str());  // English lifts a C one
        ApplyUiLanguage();
    }

  private:
    // Copied into a string because the buffer setlocale returns may be overwritten by its next
    // call. As a member initialiser it runs before the constructor's body touches the environment.
    std::string messages_ = setlocale(LC_MESSAGES, nullptr);
    // A variable missing from this list is neither cleared nor put back, so a test that sets
    // another one has to extend it.
    static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    // An empty optional stands for a variable that was not set at all, which is put back with
    // unsetenv; an empty string would be a value.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Matches kEnglishMenus entry by entry, in the order in which the menu bar is walked. A new menu
// item needs a line in both lists. The underscore marks the letter that opens the item with the
// keyboard.
const std::vector<std::string> kJapaneseMenus{
    "ﾌｧｲﾙ(_F)",     "開く(_O)...",    "終了(_X)",   "演奏(_P)",
    "一時停止(_P)", "キー(_K)",       "テンポ(_T)", "ガイドボーカル(_G)",
    "表示(_V)",     "全画面表示(_F)", "ﾍﾙﾌﾟ(_H)",   "Tovilane ビューアーについて(_A)..."};
const std::vector<std::string> kEnglishMenus{
    "_File",  "_Open...",     "E_xit", "_Playback",    "_Pause", "_Key",
    "_Tempo", "_Guide Vocal", "_View", "_Full Screen", "_Help",  "_About Tovilane Viewer..."};

std::string SongTitleOf(const CToviMainWnd& window) {
    // The title is a character array of fixed size that need not end in a null, so strnlen stops
    // at its end. The reference keeps the array type; with a plain `auto` it would become a
    // pointer and sizeof would give the pointer's size.
    const auto& title = window.GetSong()->GetRecord().title;
    return SjisToUtf8Lossy(std::string_view(title, strnlen(title, sizeof title)));
}

// Checks each place where texts come from: menus, title bar, an error message with its reason, and
// the tooltips, all after InitInstance has chosen English from the environment.
TEST_F(ViewerWindow, AnEnglishLocaleShowsEnglishMenusMessagesTooltipsAndTheSongInTheTitle) {
    LocaleScope english({{"LANG", "en_US.UTF-8"}});
    char program[] = "tovilane-viewer";
    char* argv[] = {program, nullptr};
    CToviApp app(1, argv);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_EQ(CurrentUiLanguage(), UiLanguage::kEnglish);
    ASSERT_EQ(app.CreateMainWindow(), 0);
    CToviMainWnd* window = app.MainWindow();
    EXPECT_EQ(ui::MenuLabels(window->GetHandle()), kEnglishMenus);
    EXPECT_EQ(ui::WindowTitle(window->GetHandle()), "Tovilane Viewer");

    const std::string missing = (runtime_ / "missing.enka").string();
    EXPECT_FALSE(window->OpenFile(missing));
    const auto reason = SawFirstLine("The file (" + missing + ") could not be read.");
    ASSERT_TRUE(reason) << "the load error in English";
    EXPECT_FALSE(reason->empty()) << "with its reason";
    EXPECT_EQ(requests_.back().caption, "Tovilane Viewer");

    ASSERT_TRUE(window->OpenFile(SongCopy("tovilane.enka")));
    const std::string songTitle = SongTitleOf(*window);
    ASSERT_FALSE(songTitle.empty());
    EXPECT_EQ(ui::WindowTitle(window->GetHandle()), songTitle + " - Tovilane Viewer");
    const Rect play = window->PlayButton().GetRect();
    // One pixel inside the corner of the button is enough, as the tooltip is looked up by
    // position.
    EXPECT_EQ(window->ButtonTooltip(play.x + 1, play.y + 1, nullptr), "Play");
    const Rect up = window->VolumeUpButton().GetRect();
    EXPECT_EQ(window->ButtonTooltip(up.x + 1, up.y + 1, nullptr), "Volume up");

    ASSERT_TRUE(ui::OpenMenu(window->GetHandle(), 0));
    // An open menu is a window of its own and would be missing from a capture of the main window's
    // widget, so the picture is taken from the screen.
    const auto shot = ui::CaptureScreenAt(window->GetHandle(),
                                          gtk_widget_get_allocated_width(window->GetHandle()),
                                          gtk_widget_get_allocated_height(window->GetHandle()));
    // Closed before the assertion, so that a failed capture does not leave a menu open for the
    // tests that follow.
    ui::CloseMenus(window->GetHandle());
    ASSERT_TRUE(shot);
    Save(*shot, "english-menu.png");
    app.ExitInstance();
}

// An empty setting follows the locale, and "ja" or "en" overrules it. The row with LC_ALL=C and
// LANGUAGE=en checks that the list of languages has no say in a C locale.
TEST_F(ViewerWindow, TheCLocaleAndJapaneseShowTheProgramsOwnTextsAndTheSettingForcesEither) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> locale;
        const char* setting;
        bool english;
    };
    const Case cases[] = {
        {{}, "", false},
        {{{"LC_ALL", "C"}, {"LANGUAGE", "en"}}, "", false},
        {{{"LANG", "ja_JP.UTF-8"}}, "", false},
        {{{"LANG", "en_US.UTF-8"}}, "ja", false},
        {{{"LANG", "ja_JP.UTF-8"}}, "en", true},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so one case's variables are gone before the next sets its own.
        // The variables set on the next line are all among those the scope puts back.
        LocaleScope scope({});
        for (const auto& [name, value] : c.locale) setenv(name, value, 1);
        const std::string where = std::string("setting \"") + c.setting + "\", locale " +
                                  (c.locale.empty() ? "none" : c.locale.front().second);
        char program[] = "tovilane-viewer";
        char* argv[] = {program, nullptr};
        CToviApp app(1, argv);
        ASSERT_TRUE(app.InitInstance()) << where;
        // After InitInstance, which has applied a language already, and before CreateMainWindow,
        // which builds the menus in the language valid at that moment.
        ApplyUiLanguage(c.setting);
        ASSERT_EQ(app.CreateMainWindow(), 0) << where;
        CToviMainWnd* window = app.MainWindow();
        EXPECT_EQ(ui::MenuLabels(window->GetHandle()), c.english ? kEnglishMenus : kJapaneseMenus)
            << where;
        EXPECT_EQ(LoadAppString(kStrCaption), c.english ? "Tovilane Viewer" : "Tovilane ビューアー")
            << where;
        ASSERT_TRUE(window->OpenFile(SongCopy("tovilane.enka"))) << where;
        EXPECT_EQ(
            ui::WindowTitle(window->GetHandle()),
            SongTitleOf(*window) + (c.english ? " - Tovilane Viewer" : " - Tovilane ビューアー"))
            << where;
        app.ExitInstance();
    }
}

// Covers the keys that work without focus first and the Tab order afterwards, because a focused
// button changes what Space and Return do.
TEST_F(ViewerWindow, KeysPlayStopAndMoveTheVolumeAndTabFocusesTheButtonsVisibly) {
    // The null backend's volume is the process's: full, as a start gives it.
    audio::SetApplicationVolume(65535);
    char program[] = "tovilane-viewer";
    char* argv[] = {program, nullptr};
    CToviApp app(1, argv);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_EQ(app.CreateMainWindow(), 0);
    CToviMainWnd* window = app.MainWindow();
    ASSERT_TRUE(window->OpenFile(SongCopy("tovilane.enka")));
    GtkWidget* top = window->GetHandle();
    auto key = [&](unsigned value, unsigned modifiers = 0) { ui::SendKey(top, value, modifiers); };

    // Each pair: the key that starts, the key that stops.
    const std::pair<unsigned, unsigned> playStop[] = {
        {GDK_KEY_KP_Enter, GDK_KEY_S},
        {GDK_KEY_Return, GDK_KEY_Escape},
        {GDK_KEY_p, GDK_KEY_s},
        {GDK_KEY_P, GDK_KEY_p},
        {GDK_KEY_AudioPlay, GDK_KEY_AudioStop},
    };
    // Each pair starts from a stopped window and leaves it stopped. GDK_KEY_p stands on both
    // sides, so the same key is seen to start and to stop.
    for (const auto& [start, stop] : playStop) {
        key(start);
        EXPECT_TRUE(window->IsPlaying()) << gdk_keyval_name(start);
        key(stop);
        EXPECT_FALSE(window->IsPlaying()) << gdk_keyval_name(stop);
    }
    key(GDK_KEY_p, GDK_CONTROL_MASK);
    key(GDK_KEY_space, GDK_MOD1_MASK);
    EXPECT_FALSE(window->IsPlaying()) << "Control and Alt are the menu's";
    key(GDK_KEY_Escape);
    EXPECT_FALSE(window->IsPlaying()) << "Escape while stopped does nothing";

    const CVolume& volume = window->Volume();
    auto value = [&] {
        uint32_t v = 0;
        EXPECT_TRUE(volume.GetValue(v));
        return v;
    };
    ASSERT_EQ(value(), 65535u);
    std::vector<uint32_t> levels;
    // Three steps down and three up with three different keys each. The way back meets the same
    // values because nothing was cut off at 0: 40962 + 3 * 8191 = 65535.
    for (const unsigned k : {GDK_KEY_minus, GDK_KEY_KP_Subtract, GDK_KEY_AudioLowerVolume,
                             GDK_KEY_plus, GDK_KEY_KP_Add, GDK_KEY_AudioRaiseVolume}) {
        key(k);
        levels.push_back(value());
    }
    EXPECT_EQ(levels, (std::vector<uint32_t>{57344, 49153, 40962, 49153, 57344, 65535}))
        << "the steps of the volume buttons";
    // One step below the maximum, so that both volume buttons are enabled when Tab walks through
    // them.
    key(GDK_KEY_minus);

    // Focus: none at first (the standard look), then Tab walks the enabled buttons.
    EXPECT_EQ(window->FocusedButton(), nullptr);
    const Rect s = SurfaceRect();
    // The picture without focus, taken right before Tab is pressed, so that the focus mark is the
    // one difference between the two shots.
    const auto before = Screenshot(*window);
    key(GDK_KEY_Tab);
    EXPECT_EQ(window->FocusedButton(), &window->PlayButton());
    const auto focused = Screenshot(*window);
    ASSERT_TRUE(before && focused);
    Save(*focused, "focus.png");
    size_t changedInside = 0, changedOutside = 0;
    const Rect play = window->PlayButton().GetRect();
    // Compares pixel by pixel and sorts the differences by place: the mark has to be visible
    // within the Play button and must not touch anything around it.
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            if (std::memcmp(before->Pixel(x, y), focused->Pixel(x, y), 3) != 0)
                ++(play.Contains(x, y) ? changedInside : changedOutside);
    EXPECT_GT(changedInside, 20u) << "the focused button shows its focus";
    EXPECT_EQ(changedOutside, 0u);
    key(GDK_KEY_Tab);
    EXPECT_EQ(window->FocusedButton(), &window->VolumeDownButton()) << "Stop is disabled";
    const uint32_t level = value();
    // Goes to the focused button and not to the song: the volume falls and nothing starts to play.
    key(GDK_KEY_space);
    EXPECT_LT(value(), level) << "Space presses the focused button";
    EXPECT_FALSE(window->IsPlaying());
    // Shift and Tab together reach the program as this separate key value, not as GDK_KEY_Tab with
    // Shift.
    key(GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
    EXPECT_EQ(window->FocusedButton(), &window->PlayButton());
    key(GDK_KEY_Return);
    EXPECT_TRUE(window->IsPlaying());
    // The focus is still on Play, but a disabled button does not take the key, so Return acts on
    // the song and ends it.
    key(GDK_KEY_Return);
    EXPECT_FALSE(window->IsPlaying()) << "the focused Play is disabled while playing";
    app.ExitInstance();
    // The steps above changed the level for the whole process; full volume is what the next test
    // expects to find.
    audio::SetApplicationVolume(65535);
}

// ---- The big screen ----

// The layout once the canvas has been given `width` × `height`, or none.
std::optional<ScreenLayout> WaitForCanvas(CToviMainWnd& window, int width, int height) {
    // Two things have to agree: the size GTK has given the canvas, and the layout the window has
    // worked out from it in device pixels. At scale factor 2 a canvas of 704 by 576 needs a layout
    // of 1408 by 1152. Waiting for the first alone could return a layout from before the resize.
    auto laidOut = [&] {
        int w = 0, h = 0;
        ui::AllocatedSize(window.GetCanvas(), w, h);
        const ScreenLayout& l = window.GetLayout();
        return w == width && h == height && l.widthPx == width * l.scaleFactor &&
               l.heightPx == height * l.scaleFactor;
    };
    Pump(laidOut, 10000);
    if (!laidOut()) return std::nullopt;
    // Returned as a copy, so that it still describes this size after the window has been resized
    // again.
    return window.GetLayout();
}

// The canvas as the screen shows it, at its present size.
std::optional<ui::Snapshot> CanvasShot(CToviMainWnd& window) {
    int w = 0, h = 0;
    ui::AllocatedSize(window.GetCanvas(), w, h);
    return ui::CaptureWidget(window.GetCanvas(), w, h);
}

// Everything of the window but its canvas: the menu bar (and any status area).
int ChromeHeight(CToviMainWnd& window) {
    // The width is read into the same variable twice and not used; the difference of the heights
    // is the result. A window has to be made this much taller than the canvas that is wanted.
    int w = 0, top = 0, canvas = 0;
    ui::AllocatedSize(window.GetHandle(), w, top);
    ui::AllocatedSize(window.GetCanvas(), w, canvas);
    return top - canvas;
}

bool IsLyricInk(const uint8_t* p) {
    return p[0] > 230 && p[1] > 230 && (p[2] > 230 || p[2] < 60);  // white or yellow
}

// How tall the line drawn in `rows` is: from its first row with white or
// yellow in it to its last.
int InkHeight(const ui::Snapshot& shot, const Rect& rows) {
    // Gaps between the first and last row do not matter: ink in rows 10 to 40 makes 31, even if
    // some rows between are empty. Without any ink the result is 0.
    int first = -1, last = -1;
    for (int y = rows.y; y < rows.Bottom() && y < shot.height; ++y) {
        int ink = 0;
        for (int x = rows.x; x < rows.Right() && x < shot.width; ++x)
            ink += IsLyricInk(shot.Pixel(x, y));
        // A single bright pixel in a row may come from the picture, so a row needs two to count as
        // part of the line.
        if (ink >= 2) {
            if (first < 0) first = y;
            last = y;
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

// The rows of the big screen's band that hold the current line, not the coming one.
Rect BigLineRows(const ScreenLayout& layout) {
    // The boxes are measured from the top of the band, so the preview's y is also the height of
    // the part above it. With a band at 700 and a preview at 120, the rows are 700 to 819.
    const Rect band = ScreenLyricBand(layout, layout.Picture());
    const BigBandBoxes boxes = BigBandLayout(band);
    return {band.x, band.y, band.width, boxes.preview.y};
}

// Measures the height of one and the same lyric line at three window sizes and compares it with
// the zoom of each layout. The song keeps playing, so a line may end before the third size; the
// loop then tries a later one.
TEST_F(ViewerWindow, ResizedAndFullScreenTheWindowRedrawsAtItsSizeWithTheLineInProportion) {
    char program[] = "tovilane-viewer";
    char* argv[] = {program, nullptr};
    CToviApp app(1, argv);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_EQ(app.CreateMainWindow(), 0);
    CToviMainWnd* window = app.MainWindow();
    ASSERT_TRUE(window->OpenFile(SongCopy("tovilane.enka")));
    const Rect s = SurfaceRect();
    ASSERT_TRUE(WaitForCanvas(*window, s.width, s.height))
        << "the window opens at its standard size";
    EXPECT_EQ(window->GetLayout(), StandardLayout());
    // Read once at the standard size and added to every height asked for below, since ResizeWindow
    // sets the size of the whole window and the checks are about the canvas.
    const int chrome = ChromeHeight(*window);
    window->SendMessage(WM_COMMAND, kCmdPlay, 0);
    ASSERT_TRUE(window->IsPlaying());

    // One line measured at three sizes; a line that ends before the three
    // are taken is passed over for the next.
    int lineAt[3] = {0, 0, 0};
    ScreenLayout layouts[3];
    bool measured = false;
    for (int attempt = 0; attempt < 8 && !measured; ++attempt) {
        // Chooses a moment early in a line of at least three seconds, so that there is time for
        // two resizes and three captures before the text changes.
        auto earlyInLine = [&] {
            const CSegmentInfo* seg = window->CurrentSegment();
            if (!seg || seg->kind != kSegmentPhrase || seg->text.empty()) return false;
            const int percent = LyricPercent(static_cast<int>(window->GetPlayTime()),
                                             seg->displayStartMs, seg->displayEndMs);
            return percent >= 5 && percent <= 30 && seg->endMs - seg->startMs >= 3000;
        };
        Pump(earlyInLine, 90000);
        ASSERT_TRUE(earlyInLine()) << "no lyric line reached; play time " << window->GetPlayTime();
        const CSegmentInfo* line = window->CurrentSegment();
        const auto standard = Screenshot(*window);
        ASSERT_TRUE(standard);
        layouts[0] = window->GetLayout();
        lineAt[0] = InkHeight(*standard, LyricBand(kPictureArea));

        ui::ResizeWindow(window->GetHandle(), 704, 576 + chrome);
        const auto doubled = WaitForCanvas(*window, 704, 576);
        ASSERT_TRUE(doubled) << "the window takes the size asked for";
        layouts[1] = *doubled;
        const auto twice = CanvasShot(*window);
        ASSERT_TRUE(twice);
        lineAt[1] = InkHeight(*twice, BigLineRows(layouts[1]));

        // F11 and Escape go in as keys, so that the shortcuts are tested along with the full
        // screen itself.
        ui::SendKey(window->GetHandle(), GDK_KEY_F11);
        EXPECT_TRUE(window->IsFullScreen());
        // The menu bar stays visible in full screen, so the canvas gets the screen's height less
        // the part above it.
        const auto full = WaitForCanvas(*window, 1920, 1080 - chrome);
        ASSERT_TRUE(full) << "full screen covers the screen";
        layouts[2] = *full;
        const auto whole = CanvasShot(*window);
        ASSERT_TRUE(whole);
        lineAt[2] = InkHeight(*whole, BigLineRows(layouts[2]));
        // Segments belong to the loaded song and are compared by address: the same pointer means
        // that all three heights were taken of one line.
        measured = window->CurrentSegment() == line;
        if (attempt == 0 || measured) Save(*whole, "full-screen.png");

        // What lies around the picture is the frame, to the screen's edges.
        const uint8_t* corner = whole->Pixel(2, 2);
        EXPECT_GT(corner[0], 40) << "the frame's lacquer in the corner, not black";
        const Rect picture = layouts[2].Picture();
        EXPECT_NEAR(picture.x + picture.width / 2.0, 1920 / 2.0, 1.0) << "the picture is centred";
        EXPECT_GT(CountPixels(*whole, picture).colours, 1000u) << "a picture, not an empty area";

        ui::SendKey(window->GetHandle(), GDK_KEY_Escape);
        EXPECT_FALSE(window->IsFullScreen());
        EXPECT_TRUE(window->IsPlaying()) << "Escape leaves full screen, the song plays on";
        ASSERT_TRUE(WaitForCanvas(*window, 704, 576)) << "back at the size before";
        // Puts the window back for the next attempt, which begins by measuring the line at the
        // standard size.
        ui::ResizeWindow(window->GetHandle(), s.width, s.height + chrome);
        ASSERT_TRUE(WaitForCanvas(*window, s.width, s.height));
    }
    ASSERT_TRUE(measured) << "no line lasted through the three sizes";
    // Guards the comparisons below: with no ink found the expected heights would be 0 and would
    // fit a window that draws nothing.
    ASSERT_GT(lineAt[0], 10);
    for (int i = 1; i < 3; ++i) {
        // Twelve percent leave room for rounding and for the edges of the letters: a line of 20 px
        // at zoom 2 may measure between 35.2 and 44.8 px.
        const double expected = lineAt[0] * layouts[i].zoom;
        EXPECT_NEAR(lineAt[i], expected, 0.12 * expected)
            << "the line at zoom " << layouts[i].zoom << ": " << lineAt[i] << " px against "
            << lineAt[0] << " px at the standard size";
    }
    EXPECT_FALSE(layouts[0].big);
    EXPECT_TRUE(layouts[1].big);
    EXPECT_TRUE(layouts[2].big);
    window->SendMessage(WM_COMMAND, kCmdStop, 0);
    app.ExitInstance();
}

// Goes through another size, playing, full screen and back, then compares with the first picture
// byte for byte. Both pictures show the stopped title page, so anything left over from the big
// layout would appear as a difference.
TEST_F(ViewerWindow, BackAtItsStandardSizeTheWindowLooksAsItDidPixelForPixel) {
    char program[] = "tovilane-viewer";
    char* argv[] = {program, nullptr};
    CToviApp app(1, argv);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_EQ(app.CreateMainWindow(), 0);
    CToviMainWnd* window = app.MainWindow();
    ASSERT_TRUE(window->OpenFile(SongCopy("tovilane.enka")));
    const Rect s = SurfaceRect();
    ASSERT_TRUE(WaitForCanvas(*window, s.width, s.height));
    const int chrome = ChromeHeight(*window);
    const auto before = Screenshot(*window);
    ASSERT_TRUE(before);

    // At another size the buttons are where they are drawn.
    ui::ResizeWindow(window->GetHandle(), 1000, 700 + chrome);
    const auto big = WaitForCanvas(*window, 1000, 700);
    ASSERT_TRUE(big);
    // Button rectangles are kept in the coordinates of the standard surface. They are mapped to
    // device pixels, where the button is drawn, and from there to canvas units, in which the mouse
    // reports its position.
    const Rect play = big->ToCanvas(big->ToDevice(window->PlayButton().GetRect()));
    const intptr_t at = MakePointParam(play.x + play.width / 2, play.y + play.height / 2);
    window->WindowProc(WM_LBUTTONDOWN, 0, at);
    window->WindowProc(WM_LBUTTONUP, 0, at);
    EXPECT_TRUE(window->IsPlaying()) << "a click on the drawn Play button plays";
    PumpFor(500);
    window->SendMessage(WM_COMMAND, kCmdFullScreen, 0);
    ASSERT_TRUE(WaitForCanvas(*window, 1920, 1080 - chrome));
    window->SendMessage(WM_COMMAND, kCmdStop, 0);
    // The command is a switch: sent a second time it leaves full screen and returns to the 1000 by
    // 700 from before.
    window->SendMessage(WM_COMMAND, kCmdFullScreen, 0);
    ASSERT_TRUE(WaitForCanvas(*window, 1000, 700));
    ui::ResizeWindow(window->GetHandle(), s.width, s.height + chrome);
    ASSERT_TRUE(WaitForCanvas(*window, s.width, s.height));
    EXPECT_EQ(window->GetLayout(), StandardLayout());

    const auto after = Screenshot(*window);
    ASSERT_TRUE(after);
    size_t differing = 0;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            differing += std::memcmp(before->Pixel(x, y), after->Pixel(x, y), 3) != 0;
    EXPECT_EQ(differing, 0u) << "the title page, frame and buttons as they were";
    app.ExitInstance();
}

// The runs of countdown yellow along the row of the dots.
int DotsInRow(const ui::Snapshot& shot, int y, int fromX, int toX) {
    // Counts the changes from other colours to yellow and not the pixels, so the size of a dot
    // does not matter: three yellow pixels, a gap and four more make two.
    int runs = 0;
    bool inside = false;
    for (int x = fromX; x < toX && x < shot.width; ++x) {
        const uint8_t* p = shot.Pixel(x, y);
        const bool yellow = p[0] > 200 && p[1] > 200 && p[2] < 80;
        if (yellow && !inside) ++runs;
        inside = yellow;
    }
    return runs;
}

size_t GreyPixels(const ui::Snapshot& shot, const Rect& r) {
    size_t grey = 0;
    for (int y = r.y; y < r.Bottom() && y < shot.height; ++y)
        for (int x = r.x; x < r.Right() && x < shot.width; ++x) {
            const uint8_t* p = shot.Pixel(x, y);
            // Grey means that red lies between 150 and 200 and the other two channels within 5 of
            // it, which keeps out both the white of a full line and the coloured picture.
            grey +=
                p[0] > 150 && p[0] < 200 && std::abs(p[0] - p[1]) < 6 && std::abs(p[0] - p[2]) < 6;
        }
    return grey;
}

// Follows the big screen through the first line's approach and then a line under way, and compares
// the cue the window reports with what is found in the picture.
TEST_F(ViewerWindow, TheBigScreenShowsTheComingLineDimmedAndCountsTheIntroDownInBeats) {
    LocaleScope english({{"LANG", "en_US.UTF-8"}});
    char program[] = "tovilane-viewer";
    char* argv[] = {program, nullptr};
    CToviApp app(1, argv);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_EQ(app.CreateMainWindow(), 0);
    CToviMainWnd* window = app.MainWindow();
    ASSERT_TRUE(window->OpenFile(SongCopy("tovilane.enka")));
    const Rect s = SurfaceRect();
    ASSERT_TRUE(WaitForCanvas(*window, s.width, s.height));
    const int chrome = ChromeHeight(*window);
    ui::SendKey(window->GetHandle(), GDK_KEY_F11);
    const auto layout = WaitForCanvas(*window, 1920, 1080 - chrome);
    ASSERT_TRUE(layout);
    const Rect band = ScreenLyricBand(*layout, layout->Picture());
    const BigBandBoxes boxes = BigBandLayout(band);
    // The band divided at the top of the preview box: the present line above, the coming line
    // below. Each part is checked alone, so a colour in the wrong half does not go unnoticed.
    const Rect lineRows{band.x, band.y, band.width, boxes.preview.y};
    const Rect previewRows{band.x, band.y + boxes.preview.y, band.width,
                           band.height - boxes.preview.y};

    const CSegmentInfoArray& segments = window->GetSong()->GetVocalGenerator()->GetSegments();
    // The first segment with text to sing, found in the song itself, so the expected words and
    // time are not written into the test.
    const CSegmentInfo* first = nullptr;
    for (int i = 0; i < segments.GetCount() && !first; ++i)
        if (segments.GetAt(i)->kind == kSegmentPhrase && !segments.GetAt(i)->text.empty())
            first = segments.GetAt(i);
    ASSERT_TRUE(first);

    window->SendMessage(WM_COMMAND, kCmdPlay, 0);
    ASSERT_TRUE(window->IsPlaying());
    // The intro: its first line shown ahead, nothing under it, no dots yet.
    Pump([&] { return window->GetPlayTime() > 1000; }, 10000);
    // Still the intro, so the text drawn in the upper rows is the first line shown in advance and
    // not one being sung.
    ASSERT_EQ(window->CurrentSegment()->kind, kSegmentLeadIn);
    LyricCue cue = window->CurrentCue();
    EXPECT_EQ(cue.text, first->text) << "the first line during the intro";
    EXPECT_EQ(cue.countdownBeats, 0) << "more than four beats ahead";
    auto shot = CanvasShot(*window);
    ASSERT_TRUE(shot);
    EXPECT_GT(CountPixels(*shot, lineRows).white, 500u) << "the first line is drawn";
    EXPECT_EQ(DotsInRow(*shot, band.y + static_cast<int>(boxes.dotCentreY), band.x, band.Right()),
              0);

    // The last beats before it: one dot a beat, as many as are left.
    std::set<int> counted;
    // The row through the middle of the dots, where each of them shows as an unbroken run of
    // yellow.
    const int dotRow = band.y + static_cast<int>(boxes.dotCentreY);
    while (window->IsPlaying() && static_cast<int>(window->GetPlayTime()) < first->displayStartMs) {
        const LyricCue before = window->CurrentCue();
        shot = CanvasShot(*window);
        ASSERT_TRUE(shot);
        // If the cue changed while the picture was taken, nobody can tell which of the two counts
        // it shows, so it is passed over. A count of 0 means that the last beats have not begun.
        if (window->CurrentCue() != before || before.countdownBeats == 0) continue;
        EXPECT_EQ(DotsInRow(*shot, dotRow, band.x, band.Right()), before.countdownBeats);
        counted.insert(before.countdownBeats);
        if (before.countdownBeats == 2) Save(*shot, "countdown.png");
    }
    // A beat is longer than a capture, so most captures fall within one
    // (how the count goes down is the cue's own test).
    ASSERT_FALSE(counted.empty()) << "the last beats before the first line are counted";
    // The set is ordered, so its last element is the highest count seen, and that must not exceed
    // the number of beats the countdown starts from.
    EXPECT_LE(*counted.rbegin(), kCountdownBeats);

    // A line under way: the coming one dimmed beneath it.
    auto midLine = [&] {
        const CSegmentInfo* seg = window->CurrentSegment();
        // Leaves out the first line and asks for a preview text, because the last line of a song
        // has no next one to show beneath it.
        return seg && seg != first && seg->kind == kSegmentPhrase && !seg->text.empty() &&
               LyricPercent(static_cast<int>(window->GetPlayTime()), seg->displayStartMs,
                            seg->displayEndMs) >= 40 &&
               !window->CurrentCue().previewText.empty();
    };
    Pump(midLine, 90000);
    ASSERT_TRUE(midLine());
    cue = window->CurrentCue();
    EXPECT_EQ(cue.countdownBeats, 0);
    const auto screen = ui::CaptureScreenAt(window->GetHandle(), 1920, 1080);
    ASSERT_TRUE(screen);
    Save(*screen, "big-screen.png");
    shot = CanvasShot(*window);
    ASSERT_TRUE(shot);
    const PixelCounts line = CountPixels(*shot, lineRows);
    EXPECT_GT(line.yellow, 500u) << "the sung part";
    EXPECT_GT(line.white, 500u) << "the rest";
    EXPECT_GT(GreyPixels(*shot, previewRows), 500u) << "the coming line, dimmed";
    // The wipe belongs to the line being sung, so the sung colour must not appear in the rows of
    // the coming one.
    EXPECT_EQ(CountPixels(*shot, previewRows).yellow, 0u) << "never wiped";

    ASSERT_TRUE(ui::OpenMenu(window->GetHandle(), 1));
    const auto menu = ui::CaptureScreenAt(window->GetHandle(), 1920, 1080);
    ui::CloseMenus(window->GetHandle());
    ASSERT_TRUE(menu);
    Save(*menu, "big-screen-menu.png");
    window->SendMessage(WM_COMMAND, kCmdStop, 0);
    app.ExitInstance();
}

// Run by a test of its own with GDK_SCALE=2 (tests/app/CMakeLists.txt).
TEST_F(ViewerWindow, OnAHiDpiScreenTheStandardWindowIsDrawnAtTheScreensOwnPixels) {
    // GTK reads this variable as it starts, before any test runs, so it cannot be set here and has
    // to come with the process.
    const char* scale = std::getenv("GDK_SCALE");
    if (!scale || std::string(scale) != "2") GTEST_SKIP() << "runs with GDK_SCALE=2";
    char program[] = "tovilane-viewer";
    char* argv[] = {program, nullptr};
    CToviApp app(1, argv);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_EQ(app.CreateMainWindow(), 0);
    CToviMainWnd* window = app.MainWindow();
    ASSERT_TRUE(window->OpenFile(SongCopy("tovilane.enka")));
    const Rect s = SurfaceRect();
    // The canvas size is in the screen's units and therefore the usual one; only the surface
    // behind it has twice as many pixels each way.
    const auto layout = WaitForCanvas(*window, s.width, s.height);
    ASSERT_TRUE(layout) << "the standard size, in the screen's units";
    EXPECT_EQ(layout->scaleFactor, 2);
    EXPECT_EQ(layout->zoom, 2);
    EXPECT_FALSE(layout->big) << "the standard look, sharper";
    cairo_surface_t* surface = window->GetSurface();
    ASSERT_EQ(cairo_image_surface_get_width(surface), 2 * s.width);
    ASSERT_EQ(cairo_image_surface_get_height(surface), 2 * s.height);

    const auto shot = ui::CaptureWidget(window->GetCanvas(), s.width, s.height);
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->width, 2 * s.width) << "read back in device pixels";
    Save(*shot, "hidpi.png");
    // What the screen shows is the surface, one pixel to one: nothing
    // enlarged on the way.
    cairo_surface_flush(surface);
    // Has to follow the flush above: cairo may hold back drawing, and its documentation asks for
    // the flush before the pixels are read directly.
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    size_t differing = 0;
    for (int y = 0; y < shot->height; ++y)
        for (int x = 0; x < shot->width; ++x) {
            // Each pixel is a 32-bit number with red in bits 16 to 23, green in 8 to 15 and blue
            // in 0 to 7. Copying it with memcpy and taking it apart by shifts gives the same
            // result in either byte order.
            uint32_t argb;
            std::memcpy(&argb, data + y * stride + x * 4, 4);
            const uint8_t* p = shot->Pixel(x, y);
            differing += p[0] != ((argb >> 16) & 0xFF) || p[1] != ((argb >> 8) & 0xFF) ||
                         p[2] != (argb & 0xFF);
        }
    EXPECT_EQ(differing, 0u);
    // Twice the pixels in both directions make four times the area, so the 200 white pixels asked
    // for at the standard size become 800.
    EXPECT_GT(CountPixels(*shot, layout->Picture()).white, 4 * 200u) << "the title page";
    app.ExitInstance();
}

// The transport: pause, seek, key and tempo, the guide voice, on the wav
// backend's files where what was heard matters.

// The wav backend for one test, into a folder of its own.
class WavBackendScope {
  public:
    explicit WavBackendScope(const fs::path& folder) : folder_(folder) {
        fs::create_directories(folder_);
        setenv("TOVILANE_AUDIO", ("wav:" + folder_.string()).c_str(), 1);
    }
    ~WavBackendScope() { setenv("TOVILANE_AUDIO", "null", 1); }
    // The voice-N or synth-N files (`role` "voice" or "synth"), which
    // appear as their streams close, in the order they were played. N counts
    // in the process, so a test that follows another in it finds higher ones.
    std::vector<std::string> Streams(const std::string& role) const {
        // Paired with their numbers so that the sort follows the order of playing: as text,
        // "voice-10" would come before "voice-9".
        std::vector<std::pair<int, std::string>> found;
        for (const std::string& name : FilesIn(folder_))
            if (name.rfind(role + "-", 0) == 0)
                found.emplace_back(std::atoi(name.c_str() + role.size() + 1), name);
        std::sort(found.begin(), found.end());
        std::vector<std::string> names;
        for (auto& [n, name] : found) names.push_back(name);
        return names;
    }
    // A performance leaves one voice and one synth file, so this rises by two with each stop,
    // pause or seek that closes both streams.
    size_t Closed() const { return Streams("voice").size() + Streams("synth").size(); }
    // The `index`-th stream of `role` played (0 the first).
    testing::Wav Read(const std::string& role, size_t index) const {
        // An index past the end gives an empty recording, so the caller's check on its length or
        // loudness fails instead of the test reading out of bounds.
        const auto names = Streams(role);
        return index < names.size() ? testing::ReadWav((folder_ / names[index]).string())
                                    : testing::Wav{};
    }

  private:
    fs::path folder_;
};

// The song's own voice stream from `fromMs`, `lengthMs` of it, read
// offline (only while the window plays nothing: the stream is shared).
std::vector<int16_t> VoiceFrom(const CUSongDataX& song, uint32_t fromMs, uint32_t lengthMs) {
    // Counted by references: AddRef takes the one this function holds, and Release gives it back,
    // so there is no delete.
    auto* voice = new CPerformanceVoice(song.GetVocalGenerator(), fromMs, false);
    voice->AddRef();
    // The voice has 16 samples a millisecond, so 4000 ms ask for 64000 samples.
    std::vector<int16_t> samples(size_t{lengthMs} * 16);
    size_t filled = 0;
    EXPECT_TRUE(voice->Rewind());
    while (filled < samples.size() && !voice->IsFinished()) {
        uint32_t written = 0;
        // Read counts in bytes and `filled` in samples of two bytes, hence the factor. One call
        // asks for at most 32000 bytes, which is a second of voice.
        const auto want =
            static_cast<uint32_t>(std::min<size_t>(32000, 2 * (samples.size() - filled)));
        // Stops on an error as well as on an empty read, which would otherwise repeat without end.
        if (!voice->Read(reinterpret_cast<uint8_t*>(samples.data() + filled), want, &written) ||
            written == 0)
            break;
        filled += written / 2;
    }
    voice->Release();
    // The song may end before the length asked for. The result is then shorter, so callers check
    // its size before they compare.
    samples.resize(filled);
    return samples;
}

// The accompaniment from `fromMs`, `lengthMs` of it, rendered offline: on
// the voice clock to the sample.
testing::Wav BandFrom(const CUSongDataX& song, uint32_t fromMs, uint32_t lengthMs) {
    // The chased score is a new one with the same format and time division, so that its ticks mean
    // the same; the song's own score stays as it is.
    const CMIDIData* score = song.GetAccompanimentScore();
    CMIDIData chased(score->GetHeader().GetFormat(), score->GetHeader().GetDivision());
    EXPECT_TRUE(ChaseScoreInto(*score, fromMs, chased, HeldNotes::kRestruck));
    PerformanceRequest request;
    request.accompaniment = &chased;
    song.GetInstrumentFiles(ToviEnv().GetDlsPath(), request.instrumentFiles);
    request.accompanimentGain = synth::AccompanimentGain(song.GetRecord().guitarOnly != 0);
    testing::Wav band;
    band.rate = kPerformanceRateHz;
    band.channels = 2;
    // Two channels lie one after the other in each frame, hence the final factor 2. The product is
    // worked out in size_t before it is divided, so long spans do not overflow.
    const size_t wanted = size_t{lengthMs} * kPerformanceRateHz / 1000 * 2;
    // Enough is enough: the sink ends the render there.
    (void)StreamPerformance(request, [&](const int16_t* samples, size_t frames) {
        // Takes the whole block and then says whether more is wanted, so the result may run
        // somewhat past the length asked for.
        band.samples.insert(band.samples.end(), samples, samples + frames * 2);
        return band.samples.size() < wanted;
    });
    return band;
}

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Waits for the window's song position to reach `ms`; false after `limitMs`.
bool PlayUntil(CToviMainWnd& window, uint32_t ms, int limitMs = 30000) {
    // Also gives up waiting when the song stops, since the position would not move on then. A
    // paused song still counts as playing and would use up the whole limit.
    Pump([&] { return window.GetPlayTime() >= ms || !window.IsPlaying(); }, limitMs);
    return window.GetPlayTime() >= ms;
}

// Compares the recordings with the song's own voice, sample by sample: the first has to match from
// the start point up to the pause, the second has to continue at exactly that sample.
TEST_F(ViewerWindow, PauseHoldsBothStreamsAndResumeGoesOnFromWhereItWasHeard) {
    const WavBackendScope wav(runtime_ / "wav-pause");
    char program[] = "tovilane-viewer";
    char* argv[] = {program, nullptr};
    CToviApp app(1, argv);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_EQ(app.CreateMainWindow(), 0);
    CToviMainWnd* window = app.MainWindow();
    ASSERT_TRUE(window->OpenFile(SongCopy("tovilane.enka")));

    // From 12 s, where the first line is sung: stopped, a seek plays from there.
    constexpr uint32_t kStartMs = 12000;
    window->SeekTo(kStartMs);
    ASSERT_TRUE(window->IsPlaying());
    ASSERT_TRUE(PlayUntil(*window, kStartMs + 1500));
    window->SendMessage(WM_COMMAND, kCmdPause, 0);
    ASSERT_TRUE(window->IsPaused());
    EXPECT_TRUE(window->IsPlaying()) << "a pause is still a performance";
    EXPECT_TRUE(window->PlayButton().IsEnabled()) << "Play resumes";
    // The position that was heard, which fixes everything below: where the first recording may end
    // and where the second one must begin.
    const uint32_t pausedMs = window->GetPlayTime();
    EXPECT_GE(pausedMs, kStartMs + 1500);
    // Both streams closed, their files complete: nothing advances while paused.
    EXPECT_EQ(wav.Closed(), 2u);
    // Read now because a closed stream has finished its file. Index 0 is this part of the
    // performance, and the part after the pause will be index 1.
    const testing::Wav voice1 = wav.Read("voice", 0), band1 = wav.Read("synth", 0);
    PumpFor(600);
    EXPECT_EQ(window->GetPlayTime(), pausedMs) << "the position holds";
    EXPECT_EQ(wav.Closed(), 2u);
    EXPECT_EQ(window->GetPositionBar()->PositionMs(), pausedMs);

    window->SendMessage(WM_COMMAND, kCmdPlay, 0);
    EXPECT_FALSE(window->IsPaused());
    ASSERT_TRUE(PlayUntil(*window, pausedMs + 1500));
    window->SendMessage(WM_COMMAND, kCmdStop, 0);
    ASSERT_EQ(wav.Closed(), 4u);
    const testing::Wav voice2 = wav.Read("voice", 1), band2 = wav.Read("synth", 1);

    // The voice before the pause is the song's own from the start point; the
    // one after it starts exactly where the pause was heard.
    const std::vector<int16_t> whole = VoiceFrom(*window->GetSong(), kStartMs, 6000);
    // Song time turned into samples: a pause at 13600 ms lies 1600 ms after the start, which is
    // sample 25600.
    const size_t pausedAt = size_t{pausedMs - kStartMs} * 16;
    ASSERT_GE(voice1.samples.size(), pausedAt) << "everything up to the pause was heard";
    // What was written beyond the pause may be up to 3200 samples, 200 ms at 16 a millisecond.
    EXPECT_LE(voice1.samples.size(), pausedAt + 16 * 200) << "and little beyond it";
    EXPECT_TRUE(
        std::equal(voice1.samples.begin(), voice1.samples.begin() + long(pausedAt), whole.begin()));
    // One second of voice is compared after the resume. Both lengths are checked first, because
    // std::equal does not look for the end of the second range.
    ASSERT_GE(voice2.samples.size(), 16000u);
    ASSERT_GE(whole.size(), pausedAt + 16000);
    EXPECT_TRUE(std::equal(voice2.samples.begin(), voice2.samples.begin() + 16000,
                           whole.begin() + long(pausedAt)))
        << "the voice goes on where it stopped, none of it skipped or repeated";
    EXPECT_GT(testing::Rms(voice2), 100.0);
    EXPECT_GT(testing::Rms(band1), 100.0);
    EXPECT_GT(testing::Rms(band2), 100.0) << "the accompaniment resumed too";
    app.ExitInstance();
}

// A seek while playing closes both streams and opens new ones. The recordings made after it are
// compared with what the song gives offline from that point, the voice exactly and the
// accompaniment by its shift in time.
TEST_F(ViewerWindow, ASeekStartsTheVoiceAndTheChasedAccompanimentTogetherThere) {
    const WavBackendScope wav(runtime_ / "wav-seek");
    char program[] = "tovilane-viewer";
    char* argv[] = {program, nullptr};
    CToviApp app(1, argv);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_EQ(app.CreateMainWindow(), 0);
    CToviMainWnd* window = app.MainWindow();
    ASSERT_TRUE(window->OpenFile(SongCopy("tovilane.enka")));
    // The seek goes to 60 s and four more seconds are played, so the song must be long enough not
    // to end in between.
    ASSERT_GT(window->GetSongLengthMs(), 70000u);

    window->SendMessage(WM_COMMAND, kCmdPlay, 0);
    ASSERT_TRUE(PlayUntil(*window, 500));
    constexpr uint32_t kSeekMs = 60000;
    window->SeekTo(kSeekMs);
    ASSERT_TRUE(window->IsPlaying());
    EXPECT_GE(window->GetPlayTime(), kSeekMs);
    EXPECT_LT(window->GetPlayTime(), kSeekMs + 1000);
    // The lyric shown is the one of the new position.
    const CSegmentInfo* segment = window->CurrentSegment();
    ASSERT_NE(segment, nullptr);
    // A line that ended before the seek point would be the one shown earlier and left standing.
    EXPECT_GE(segment->endMs, int(kSeekMs));
    ASSERT_TRUE(PlayUntil(*window, kSeekMs + 4000));
    window->SendMessage(WM_COMMAND, kCmdStop, 0);
    ASSERT_EQ(wav.Closed(), 4u);

    // Index 0 is the part before the seek and index 1 the part after it.
    const testing::Wav voice = wav.Read("voice", 1), band = wav.Read("synth", 1);
    const std::vector<int16_t> meant = VoiceFrom(*window->GetSong(), kSeekMs, 4000);
    ASSERT_GE(voice.samples.size(), meant.size());
    EXPECT_TRUE(std::equal(meant.begin(), meant.end(), voice.samples.begin()))
        << "the voice stream is the song's own from 60 s, to the sample";
    const testing::Wav bandMeant = BandFrom(*window->GetSong(), kSeekMs, 4000);
    ASSERT_GT(testing::Rms(band), 100.0);
    // The band's file against the offline render of the same music, which
    // sits on the voice clock: how far apart the two streams start. Unloaded
    // this is 5 ms (a play from the start: 10). The file also counts how
    // late the synthesiser's stream opened after the voice's, which a busy
    // machine stretches (14 ms with two cores taken, 32 under the whole
    // test suite) without the listener hearing it, since every note still
    // leaves by the voice clock. The bound, the one `tovilane play --start`
    // is held to, leaves that room and still catches a chase off by a
    // tick's rounding repeated, a beat or the wrong tempo.
    const int lagMs = testing::LagMs(band, bandMeant, 0, 3500);
    // Stored with the test's results, so the shift can be followed over several runs even when it
    // stays within the bound.
    RecordProperty("accompaniment_lag_ms", lagMs);
    EXPECT_LE(std::abs(lagMs), 50) << "the accompaniment starts in step with the voice";
    app.ExitInstance();
}

// Changes key and tempo through the menu commands and checks the score, the voice as recorded, the
// length and the texts. The song file has to stay the same to the last byte.
TEST_F(ViewerWindow, KeyAndTempoFromTheMenuRegenerateTheSongForThisPerformanceOnly) {
    const WavBackendScope wav(runtime_ / "wav-key");
    char program[] = "tovilane-viewer";
    char* argv[] = {program, nullptr};
    CToviApp app(1, argv);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_EQ(app.CreateMainWindow(), 0);
    CToviMainWnd* window = app.MainWindow();
    const std::string path = SongCopy("tovilane.enka");
    ASSERT_TRUE(window->OpenFile(path));
    const std::string fileBefore = FileBytes(path);
    EXPECT_EQ(window->PerformanceText(), "キー 0   テンポ 100%");
    // Lists channel and key of each note in the first track. A note-on with velocity 0 is a
    // note-off by MIDI convention and is left out.
    auto notes = [](const CMIDIData& score) {
        std::vector<std::pair<int, int>> out;
        const CMIDITrack* track = score.GetTrack(0);
        for (int i = 0; track && i < track->GetEventCount(); ++i)
            if (const auto* on = dynamic_cast<const CNoteOn*>(track->GetEvent(i));
                on && on->GetVelocity())
                out.emplace_back(on->GetChannel(), on->GetKey());
        return out;
    };
    const auto plainNotes = notes(*window->GetSong()->GetAccompanimentScore());
    const uint32_t plainLengthMs = window->GetSongLengthMs();
    constexpr uint32_t kFromMs = 12000, kSpanMs = 4000;
    // Read before the key is changed and while nothing plays; afterwards the song would give the
    // raised voice.
    const std::vector<int16_t> plainVoice = VoiceFrom(*window->GetSong(), kFromMs, kSpanMs);

    // Not while playing: the menu is greyed and the change refused.
    window->SendMessage(WM_COMMAND, kCmdPlay, 0);
    // The short performance around this refusal also writes the wav files with index 0, which is
    // why the raised voice is read at index 1 further down.
    EXPECT_FALSE(window->SetPerformance({2, 100}));
    EXPECT_EQ(window->GetPerformance(), PerformanceOptions{});
    window->SendMessage(WM_COMMAND, kCmdStop, 0);

    // Key +2 from the menu.
    window->SendMessage(WM_COMMAND, kCmdKeyFirst + 8, 0);
    EXPECT_EQ(window->GetPerformance(), (PerformanceOptions{2, 100}));
    EXPECT_EQ(window->PerformanceText(), "キー +2   テンポ 100%");
    const auto raisedNotes = notes(*window->GetSong()->GetAccompanimentScore());
    ASSERT_EQ(raisedNotes.size(), plainNotes.size());
    ASSERT_FALSE(plainNotes.empty());
    for (size_t i = 0; i < plainNotes.size(); ++i) {
        // On the percussion channel the key chooses a drum and not a pitch, so those notes must
        // stay as they are while all others move up by two.
        const int expected = plainNotes[i].first == kPercussionChannel
                                 ? plainNotes[i].second
                                 : TransposeNote(uint8_t(plainNotes[i].second), 2);
        ASSERT_EQ(raisedNotes[i].second, expected) << "note " << i;
    }
    // The voice as played, two semitones up against the song's own key.
    window->SeekTo(kFromMs);
    ASSERT_TRUE(PlayUntil(*window, kFromMs + kSpanMs));
    window->SendMessage(WM_COMMAND, kCmdStop, 0);
    const testing::Wav raised = wav.Read("voice", 1);
    const auto [ratio, windows] = testing::MedianPitchRatio(plainVoice, raised.samples);
    EXPECT_GT(windows, 10u);
    // Two semitones are a factor of 2^(2/12), about 1.1225. The median over many windows is not
    // thrown off by a few where the pitch was misread.
    EXPECT_NEAR(ratio, std::pow(2.0, 2.0 / 12), 0.01) << "median pitch ratio";

    // Tempo 110 %: the song is shorter by 1/1.1 (played at a whole tempo).
    window->SendMessage(WM_COMMAND, kCmdTempoFirst + 6, 0);
    EXPECT_EQ(window->GetPerformance(), (PerformanceOptions{2, 110}));
    EXPECT_EQ(window->PerformanceText(), "キー +2   テンポ 110%");
    const int tempo = window->GetSong()->GetRecord().tempo;
    // The tempo played is a whole number, so it may be off by up to 0.5 beats; the tolerance is
    // that error carried over to the length, plus 0.002. At a tempo of 100 it comes to 0.5 / 110 /
    // 1.1 + 0.002, about 0.006.
    EXPECT_NEAR(double(window->GetSongLengthMs()) / plainLengthMs, 1 / 1.1,
                0.5 / (tempo * 1.1) / 1.1 + 0.002);
    EXPECT_EQ(window->GetPositionBar()->LengthMs(), window->GetSongLengthMs());
    EXPECT_EQ(window->GetPositionBar()->LengthText(), ClockText(window->GetSongLengthMs()));

    // Out of range is refused and changes nothing; the file never changes.
    EXPECT_FALSE(window->SetPerformance({7, 110}));
    EXPECT_EQ(window->GetPerformance(), (PerformanceOptions{2, 110}));
    EXPECT_EQ(FileBytes(path), fileBefore) << "key and tempo are never written";
    // A new song starts at its own key and tempo.
    ASSERT_TRUE(window->OpenFile(path));
    EXPECT_EQ(window->GetPerformance(), PerformanceOptions{});
    EXPECT_EQ(window->GetSongLengthMs(), plainLengthMs);
    app.ExitInstance();
}

// Switches the voice off in the middle of a line. The stream has to go on with silence, not stop,
// because the lyrics and the play time keep moving.
TEST_F(ViewerWindow, GuideVocalOffLeavesTheVoiceStreamSilentAndTheWipeMoving) {
    const WavBackendScope wav(runtime_ / "wav-guide");
    char program[] = "tovilane-viewer";
    char* argv[] = {program, nullptr};
    CToviApp app(1, argv);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_EQ(app.CreateMainWindow(), 0);
    CToviMainWnd* window = app.MainWindow();
    ASSERT_TRUE(window->OpenFile(SongCopy("tovilane.enka")));
    constexpr uint32_t kStartMs = 12000;
    window->SeekTo(kStartMs);
    // Into a sung line, a second of it heard at least.
    auto percent = [&] {
        // Without a segment the result is -1, which lies below every limit asked for here and so
        // counts as not yet there.
        const CSegmentInfo* s = window->CurrentSegment();
        return s ? LyricPercent(int(window->GetPlayTime()), s->displayStartMs, s->displayEndMs)
                 : -1;
    };
    auto midLine = [&] {
        const CSegmentInfo* s = window->CurrentSegment();
        // At least 1.5 s of voice come before the switch, and at most 60 % of the line has passed,
        // so there is room for the 20 points of progress checked later.
        return window->GetPlayTime() >= kStartMs + 1500 && s && s->kind == kSegmentPhrase &&
               percent() >= 10 && percent() <= 60;
    };
    Pump(midLine, 60000);
    ASSERT_TRUE(midLine());
    window->SendMessage(WM_COMMAND, kCmdGuideVoice, 0);
    EXPECT_FALSE(window->IsGuideVoiceOn());
    const uint32_t offMs = window->GetPlayTime();
    const CSegmentInfo* lineAtOff = window->CurrentSegment();
    const int percentAtOff = percent();
    // The clock and the wipe run on.
    Pump([&] { return window->CurrentSegment() != lineAtOff || percent() >= percentAtOff + 20; },
         30000);
    // Either the same line has moved on by 20 points or another one has taken its place; both show
    // that the clock did not stop with the voice.
    EXPECT_TRUE(window->CurrentSegment() != lineAtOff || percent() >= percentAtOff + 20)
        << "the wipe stood still";
    ASSERT_TRUE(PlayUntil(*window, offMs + 2000));
    window->SendMessage(WM_COMMAND, kCmdStop, 0);
    EXPECT_FALSE(window->IsGuideVoiceOn()) << "it stays off for the next play";

    const testing::Wav voice = wav.Read("voice", 0);
    // The wav backend hands a buffer on when it has played: silence takes
    // over within one buffer (half a second) of the switch.
    const size_t off = size_t{offMs - kStartMs} * 16;
    ASSERT_GT(voice.samples.size(), off + 16 * 2000) << "the stream ran on";
    // One millisecond is added because the division rounds down: 100010 samples give 6250 ms, or
    // 100000 samples, and only 6251 ms cover them all.
    const std::vector<int16_t> sung =
        VoiceFrom(*window->GetSong(), kStartMs, uint32_t(voice.samples.size() / 16 + 1));
    ASSERT_GE(sung.size(), voice.samples.size());
    // Half a second on each side of the switch is left out of the comparison. `off` is at least
    // 1500 * 16 = 24000, so taking away 8000 cannot fall below zero.
    const size_t heardUpTo = off - 16 * 500, silentFrom = off + 16 * 500;
    EXPECT_TRUE(std::equal(sung.begin(), sung.begin() + long(heardUpTo), voice.samples.begin()))
        << "the voice as it is, up to the switch";
    EXPECT_EQ(testing::Rms(voice.samples.data() + silentFrom, voice.samples.size() - silentFrom),
              0.0)
        << "silent after it";
    // The song does have voice in this stretch, so the silence found in the recording comes from
    // the switch and not from a rest.
    EXPECT_GT(testing::Rms(sung.data() + silentFrom, voice.samples.size() - silentFrom), 100.0)
        << "where the voice sings";
    EXPECT_GT(testing::Rms(wav.Read("synth", 0)), 100.0) << "the band plays on";

    // Back on, heard again.
    window->SendMessage(WM_COMMAND, kCmdGuideVoice, 0);
    EXPECT_TRUE(window->IsGuideVoiceOn());
    app.ExitInstance();
}

// The window that takes `widget`'s pointer input, with (x, y) moved into
// it: a widget that takes input on a window of its own (a range does) is
// reached through that window.
GdkWindow* InputWindow(GtkWidget* widget, int& x, int& y) {
    // The fallback when no child window belongs to the widget. Otherwise x and y are moved in the
    // caller's variables: for a child at (10, 5), the point (30, 12) becomes (20, 7).
    GdkWindow* surface = gtk_widget_get_window(widget);
    GList* children = gdk_window_get_children(surface);
    for (GList* c = children; c; c = c->next) {
        gpointer owner = nullptr;
        gdk_window_get_user_data(GDK_WINDOW(c->data), &owner);
        if (owner == widget) {
            int childX = 0, childY = 0;
            gdk_window_get_position(GDK_WINDOW(c->data), &childX, &childY);
            surface = GDK_WINDOW(c->data);
            x -= childX;
            y -= childY;
            break;
        }
    }
    // Frees the list alone; the windows in it belong to GDK.
    g_list_free(children);
    return surface;
}

// Hands `event` to GTK as the pointer would deliver it, then frees it.
void Deliver(GtkWidget* widget, GdkEvent* event) {
    // An event made by gdk_event_new has no input device, which GTK's grabs and gestures expect,
    // so the seat's pointer is entered.
    gdk_event_set_device(
        event, gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget))));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

// A press or release of the first button at (x, y) of `widget`'s window,
// delivered as the pointer would.
void SendButton(GtkWidget* widget, GdkEventType type, int x, int y) {
    GdkWindow* surface = InputWindow(widget, x, y);
    GdkEvent* event = gdk_event_new(type);
    // The event owns a reference to its window and gdk_event_free gives it back, so one has to be
    // taken here.
    event->button.window = GDK_WINDOW(g_object_ref(surface));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.button = 1;
    // The state describes the buttons as they were just before the event: none for a press, the
    // first one still down for a release.
    event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    int originX = 0, originY = 0;
    // Events carry the position on the screen as well; it is worked out from the window's origin
    // so that both describe the same point.
    gdk_window_get_origin(surface, &originX, &originY);
    event->button.x_root = originX + x;
    event->button.y_root = originY + y;
    Deliver(widget, event);
}

// The pointer moved to (x, y) of `widget`'s input window with the first button held.
void SendDrag(GtkWidget* widget, int x, int y) {
    GdkWindow* surface = InputWindow(widget, x, y);
    GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
    event->motion.window = GDK_WINDOW(g_object_ref(surface));
    event->motion.send_event = TRUE;
    event->motion.time = GDK_CURRENT_TIME;
    event->motion.x = x;
    event->motion.y = y;
    // Without this bit the motion would be that of a pointer with no button held and not part of a
    // drag.
    event->motion.state = GDK_BUTTON1_MASK;
    int originX = 0, originY = 0;
    gdk_window_get_origin(surface, &originX, &originY);
    event->motion.x_root = originX + x;
    event->motion.y_root = originY + y;
    Deliver(widget, event);
}

// Follows one performance through the keys and then the position bar, using real GTK events on the
// scale, so each step starts from the position the last one left.
TEST_F(ViewerWindow, SpacePausesArrowsSeekAndThePositionBarFollowsAndSeeks) {
    char program[] = "tovilane-viewer";
    char* argv[] = {program, nullptr};
    CToviApp app(1, argv);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_EQ(app.CreateMainWindow(), 0);
    CToviMainWnd* window = app.MainWindow();
    const PositionBar* bar = window->GetPositionBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->LengthMs(), 0u) << "no song";
    ASSERT_TRUE(window->OpenFile(SongCopy("tovilane.enka")));
    EXPECT_EQ(bar->LengthMs(), window->GetSongLengthMs());
    EXPECT_EQ(bar->ElapsedText(), "0:00");
    GtkWidget* top = window->GetHandle();
    auto key = [&](unsigned value) { ui::SendKey(top, value, 0); };

    // One key with three meanings in this test: it starts the stopped song, pauses the playing one
    // and resumes the paused one.
    key(GDK_KEY_space);
    ASSERT_TRUE(window->IsPlaying());
    ASSERT_TRUE(PlayUntil(*window, 1200));
    key(GDK_KEY_space);
    ASSERT_TRUE(window->IsPaused());
    const uint32_t pausedMs = window->GetPlayTime();
    PumpFor(300);
    EXPECT_EQ(window->GetPlayTime(), pausedMs);
    EXPECT_EQ(bar->ElapsedText(), ClockText(pausedMs));
    key(GDK_KEY_space);
    EXPECT_FALSE(window->IsPaused());
    ASSERT_TRUE(PlayUntil(*window, pausedMs + 300));
    // The bar follows the song as it plays.
    const uint32_t shownAt = window->GetPlayTime() + 1000;
    ASSERT_TRUE(PlayUntil(*window, shownAt));
    // The bar is updated from the main loop and may lag behind the song's clock, so it gets time
    // of its own to catch up.
    Pump([&] { return bar->PositionMs() >= shownAt; }, 5000);
    EXPECT_GE(bar->PositionMs(), shownAt);

    // Arrows: five seconds either way, never before the start.
    uint32_t before = window->GetPlayTime();
    key(GDK_KEY_Right);
    // The song plays on during the seek, so the position may lie up to a second past the exact
    // target but not before it.
    EXPECT_GE(window->GetPlayTime(), before + kSeekStepMs);
    EXPECT_LT(window->GetPlayTime(), before + kSeekStepMs + 1000);
    before = window->GetPlayTime();
    key(GDK_KEY_Left);
    // Before the subtraction the song is more than five seconds in, thanks to the step to the
    // right, so the unsigned difference does not wrap. The 10 ms allow for a seek that lands
    // slightly early.
    EXPECT_GE(window->GetPlayTime() + 10, before - kSeekStepMs);
    EXPECT_LT(window->GetPlayTime(), before - kSeekStepMs + 1000);
    // The song is only some seconds in at this point, so two more steps of five seconds would lead
    // below zero.
    key(GDK_KEY_Left);
    key(GDK_KEY_Left);
    EXPECT_LT(window->GetPlayTime(), 1000u) << "clamped to the start";
    EXPECT_TRUE(window->IsPlaying());

    // A click three quarters along the bar goes there.
    GtkWidget* scale = bar->Scale();
    // The scale needs a place on the screen before its allocation can be used to aim a click.
    Pump([&] { return gtk_widget_get_mapped(scale) != FALSE; }, 5000);
    GtkAllocation area;
    gtk_widget_get_allocation(scale, &area);
    const uint32_t length = window->GetSongLengthMs();
    const int x = area.x + area.width * 3 / 4, y = area.y + area.height / 2;
    SendButton(scale, GDK_BUTTON_PRESS, x, y);
    SendButton(scale, GDK_BUTTON_RELEASE, x, y);
    // The waiting condition is set at half the song, well below the target, and the line after it
    // checks how close the click came.
    Pump([&] { return window->GetPlayTime() >= length / 2; }, 10000);
    EXPECT_NEAR(double(window->GetPlayTime()) / length, 0.75, 0.1);
    EXPECT_TRUE(window->IsPlaying());

    // A drag from a quarter to half way shows where it is as it goes and
    // seeks once, when the button is let go.
    const int quarter = area.x + area.width / 4, half = area.x + area.width / 2;
    SendButton(scale, GDK_BUTTON_PRESS, quarter, y);
    SendDrag(scale, (quarter + half) / 2, y);
    SendDrag(scale, half, y);
    EXPECT_TRUE(bar->IsDragging());
    // The song is still near three quarters while the pointer already stands at half, so a seek
    // made during the drag would show here.
    EXPECT_GT(double(window->GetPlayTime()) / length, 0.6) << "no seek while dragging";
    SendButton(scale, GDK_BUTTON_RELEASE, half, y);
    EXPECT_FALSE(bar->IsDragging());
    EXPECT_NEAR(double(window->GetPlayTime()) / length, 0.5, 0.1);

    key(GDK_KEY_Escape);
    EXPECT_FALSE(window->IsPlaying());
    // Stopping takes the bar back to the start along with the song.
    EXPECT_EQ(bar->PositionMs(), 0u);
    app.ExitInstance();
}

TEST_F(ViewerWindow, TheEndOfAStreamThatAStopOrSeekClosedNeverEndsThePerformanceAfterIt) {
    // Regression: a stop's end-of-playback message, still queued when Play
    // starts again at once, used to stop the new performance.
    char program[] = "tovilane-viewer";
    char* argv[] = {program, nullptr};
    CToviApp app(1, argv);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_EQ(app.CreateMainWindow(), 0);
    CToviMainWnd* window = app.MainWindow();
    ASSERT_TRUE(window->OpenFile(SongCopy("tovilane.enka")));
    // These five steps follow one another without pumping, so what the closed streams report is
    // still waiting when the newest performance is already under way.
    window->SendMessage(WM_COMMAND, kCmdPlay, 0);
    window->SendMessage(WM_COMMAND, kCmdStop, 0);
    window->SendMessage(WM_COMMAND, kCmdPlay, 0);
    window->SeekTo(20000);
    window->SeekTo(30000);
    // The three closed streams' messages come through the loop meanwhile.
    PumpFor(500);
    EXPECT_TRUE(window->IsPlaying());
    EXPECT_GE(window->GetPlayTime(), 30000u);
    app.ExitInstance();
}

}  // namespace
}  // namespace tovi
