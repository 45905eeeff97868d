// The viewer's only top-level window and its controller: it owns the song,
// its pictures, the playback threads and clock, the voice engine, the
// buttons and the off-screen surfaces. Everything here runs on the
// main-loop thread; the playback threads reach the window only through
// PostMessage (kEndOfPlayMessage from the wave output listener).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/big_screen.h"
#include "app/bitmap_button.h"
#include "app/image_folder.h"
#include "app/layout.h"
#include "app/lyric_preview.h"
#include "app/volume.h"
#include "app/window.h"
#include "engine/voice_engine.h"
#include "foundation/ref_ptr.h"
#include "platform/audio/output.h"
#include "platform/ui/picture.h"
#include "record/performance_options.h"

namespace tovi {

class CUSongDataX;
class CSegmentInfo;
class CWaveOutThread;
class CPlayMidiThread;
class CToviMidiTime;
class CWaveOutListener;
class CPerformanceTransport;
class PositionBar;

inline constexpr uint32_t kHandOffMessage = 1610;
inline constexpr uint32_t kEndOfPlayMessage = 1614;  // wParam: the wave output stream that closed

// The lyric display's timer.
inline constexpr uintptr_t kRefreshTimer = 0;
inline constexpr uint32_t kRefreshPeriodMs = 100;

inline constexpr uint32_t kCmdPlay = 101;
inline constexpr uint32_t kCmdStop = 102;
inline constexpr uint32_t kCmdVolumeUp = 103;
inline constexpr uint32_t kCmdVolumeDown = 104;
inline constexpr uint32_t kCmdVolumeLevel = 105;  // the indicator; clicking it does nothing
inline constexpr uint32_t kCmdOpen = 40001;
inline constexpr uint32_t kCmdExit = 40002;
inline constexpr uint32_t kCmdAbout = 40003;
inline constexpr uint32_t kCmdFullScreen = 40020;
// The performance menu: pause, the guide voice, and one command for each
// key (-6 to +6 semitones) and each tempo (80 to 120 % in steps of 5).
inline constexpr uint32_t kCmdPause = 40010;
inline constexpr uint32_t kCmdGuideVoice = 40011;
inline constexpr uint32_t kCmdKeyFirst = 40100;    // + semitones + 6
inline constexpr uint32_t kCmdTempoFirst = 40200;  // + (percent - 80) / 5
inline constexpr int kTempoStepPercent = 5;
// How far an arrow key seeks.
inline constexpr uint32_t kSeekStepMs = 5000;

inline constexpr const char* kMainWindowClass = "TovilaneViewerMainWindClass";

// The file name a second start's text carries (its line 2, at most 259
// characters), or empty.
std::string HandOffFileName(const std::string& text);

// The window's title for a song titled `sjisTitle` (Shift-JIS as stored):
// the title, made displayable (bytes with no character become U+FFFD,
// control characters spaces), before the program's name; the name alone
// for an empty title.
std::string SongWindowTitle(std::string_view sjisTitle, const std::string& programName);

// The file a drop hands over: exactly one local file whose name ends in
// ".enka" exactly (case matters), and nothing while playing; else empty.
std::string AcceptDroppedUris(const char* const* uris, bool playing);

class CToviMainWnd : public Window {
  public:
    CToviMainWnd();
    ~CToviMainWnd() override;

    const std::string& GetClassName() const override { return className_; }
    const std::string& GetWindowName() const override { return title_; }
    void GetCreateSize(int& widthPx, int& heightPx) const override;
    GtkWidget* LoadMenu(GtkAccelGroup* accelerators) override;
    bool OnCreate() override;
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    virtual bool OpenFile(const std::string& path);
    virtual void ShowErrorText(const std::string& text);
    virtual void ShowError(unsigned id);
    // The running instance's side of a second start: `text` is the
    // sender's arguments, one a line, argument 0 first.
    void ReceiveHandOff(const std::string& text);
    // The handed-over file that waits for its question, or empty.
    const std::string& PendingHandOff() const { return handOffName_; }
    virtual void Play();
    virtual void Stop();
    // Where the song is heard: it runs while playing, holds while paused,
    // and is 0 while stopped.
    virtual uint32_t GetPlayTime();

    // The transport beyond play and stop. Pause holds both streams where
    // they are heard; Play (or Pause again) resumes. A seek while playing
    // or paused moves there; stopped, it plays from there.
    void Pause();
    bool IsPaused() const;
    void SeekTo(uint32_t ms);
    void SeekBy(int64_t deltaMs);
    uint32_t GetSongLengthMs() const;
    // Key and tempo for this song's performances (never written to its
    // file): the song is generated anew for them, only while stopped.
    // False (and the song as it was) when that fails or is not allowed.
    bool SetPerformance(const PerformanceOptions& performance);
    const PerformanceOptions& GetPerformance() const { return performance_; }
    // The guide voice heard or muted, at once, playing or not; the clock
    // and the wipe run on without it.
    void SetGuideVoice(bool on);
    bool IsGuideVoiceOn() const;
    // The key and tempo as the status area shows them.
    std::string PerformanceText() const;
    const PositionBar* GetPositionBar() const { return positionBar_.get(); }

    // A key pressed in the window (GDK key value and modifier state); true
    // when it was one of the window's own.
    bool OnKey(unsigned keyValue, unsigned modifiers);
    // The button that has the keyboard focus, or null (the start: none).
    const BitmapButton* FocusedButton() const { return focused_; }
    // The tooltip of the button under (x, y) and that button's area; empty
    // where there is none.
    std::string ButtonTooltip(int x, int y, Rect* area) const;

    bool IsPlaying() const { return playing_ != 0; }
    const CUSongDataX* GetSong() const { return song_.get(); }
    const std::string& GetSongPath() const { return songPath_; }
    // What the client area shows (frame, picture area, buttons), in device pixels.
    cairo_surface_t* GetSurface() const { return surface_.get(); }
    // How the surface is laid out for the drawing area's size and scale factor.
    const ScreenLayout& GetLayout() const { return layout_; }
    // What the lyric band shows now.
    LyricCue CurrentCue();
    const CSegmentInfo* CurrentSegment() const { return segment_.get(); }
    const BitmapButton& PlayButton() const { return play_; }
    const BitmapButton& StopButton() const { return stop_; }
    const BitmapButton& VolumeDownButton() const { return volumeDown_; }
    const BitmapButton& VolumeUpButton() const { return volumeUp_; }
    const CVolumeStateControl& VolumeIndicator() const { return volumeLevel_; }
    const CVolume& Volume() const { return volume_; }

  protected:
    intptr_t OnCommand(uintptr_t wParam, intptr_t lParam) override;
    intptr_t OnClose() override;
    intptr_t OnPaint(cairo_t* cr) override;
    void OnTimer(uintptr_t id) override;
    void OnSize(int width, int height) override;
    intptr_t OnDestroy() override;

    virtual void OnHandOff();
    virtual void OnOpenCommand();
    virtual void OnAbout();
    virtual void OnExit();
    virtual void OnDropFiles(const std::string& path);
    virtual void UpdateControls();
    virtual void VolumeDown();
    virtual void VolumeUp();
    virtual void UpdateVolumeControls();
    virtual intptr_t OnMixerControlChange(uintptr_t wParam, intptr_t lParam);
    virtual bool CreateControls();

    // Rendering.
    bool CreateSurfaces();
    ui::Surface MakeFrameImage();
    void DrawBackground(cairo_t* cr);
    void DrawSongInfo(cairo_t* cr, const Rect& r, const CUSongDataX* song);
    void DrawLyric(cairo_t* cr, const Rect& r, const LyricCue& cue);
    void DrawButtons();
    void RefreshScreen(bool immediate);
    CSegmentInfo* FirstSegment();
    CSegmentInfo* NextSegment();
    void SetCurrentSegment(CSegmentInfo* segment);
    void DrawTitlePage();
    void DrawPictureFrame();
    // The buttons' pictures at the layout's zoom.
    void ScaleControls();

  private:
    void OnMouse(uint32_t message, int x, int y);
    void PlayOrStop();
    void PlayOrPause();
    // The transport's share of the window (app/transport.cpp).
    void AddPerformanceMenu(GtkWidget* bar);
    bool OnPerformanceCommand(uint32_t command);
    void CreateStatusArea();
    void UpdateTransportControls();
    void StartPerformance(uint32_t fromMs);
    // Whether the end-of-playback message for `stream` (the wave output's
    // serial) belongs to a stream that a pause or a seek closed, not to the
    // end of the song.
    bool IsStaleEndOfPlay(uintptr_t stream);
    // The lyric segment and picture that belong to `ms`, as playing up to
    // there would have left them.
    void ShowSegmentAt(uint32_t ms);
    void PressButton(const BitmapButton& button);
    void MoveFocus(bool forward);
    void DrawFocus(cairo_t* cr) const;
    static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean OnQueryTooltip(GtkWidget*, int x, int y, gboolean keyboard, GtkTooltip* tooltip,
                                   gpointer self);
    static gboolean OnDragMotion(GtkWidget* widget, GdkDragContext* context, int, int,
                                 unsigned time, gpointer self);
    static void OnDragLeave(GtkWidget*, GdkDragContext*, unsigned, gpointer self);
    static gboolean OnDragDrop(GtkWidget* widget, GdkDragContext* context, int, int, unsigned time,
                               gpointer self);
    static void OnDragDataReceived(GtkWidget*, GdkDragContext* context, int, int,
                                   GtkSelectionData* data, unsigned, unsigned time, gpointer self);

    std::string className_ = kMainWindowClass;
    std::string title_;
    BitmapButton play_{static_cast<int>(kCmdPlay)};
    BitmapButton stop_{static_cast<int>(kCmdStop)};
    BitmapButton volumeDown_{static_cast<int>(kCmdVolumeDown)};
    CVolumeStateControl volumeLevel_{static_cast<int>(kCmdVolumeLevel)};
    BitmapButton volumeUp_{static_cast<int>(kCmdVolumeUp)};
    CVolume volume_;
    const BitmapButton* focused_ = nullptr;
    bool stopping_ = false;  // set while Stop runs: a Stop further down returns at once
    std::unique_ptr<CUSongDataX> song_;
    std::string songPath_;
    int playing_ = 0;
    std::unique_ptr<CImageFolder> images_;
    int imageIndex_ = 0;
    ui::Surface surface_;  // the client area
    ui::Surface frame_;    // the frame; never changes
    ui::Surface picture_;  // the picture area's composition
    ScreenLayout layout_ = StandardLayout();
    bool titleShown_ = true;  // picture_ holds the title page, not a picture
    double fade_ = 0;
    RefPtr<CSegmentInfo> segment_;
    int segmentIndex_ = 0;
    VoiceEngine* engine_ = nullptr;
    std::unique_ptr<audio::OutputBackend> backend_;  // outlives both threads
    std::unique_ptr<CWaveOutListener> listener_;
    std::unique_ptr<CWaveOutThread> wave_;
    std::unique_ptr<CToviMidiTime> clock_;
    std::unique_ptr<CPlayMidiThread> midi_;
    std::unique_ptr<CPerformanceTransport> transport_;  // plays through wave_, clock_ and midi_
    std::unique_ptr<PositionBar> positionBar_;
    GtkWidget* performanceLabel_ = nullptr;  // the key and tempo, in the status area
    PerformanceOptions performance_;
    bool syncingMenu_ = false;    // our own menu updates, not the user's
    std::string openFolder_;      // where the Open dialog starts; the last file's folder
    std::string handOffName_;     // the file the last second start handed over, until asked
    bool handOffPosted_ = false;  // a kHandOffMessage is on its way
    bool handOffBusy_ = false;    // OnHandOff is asking or opening
    std::string droppedPath_;     // the accepted drop, until its WM_DROPFILES runs
    std::optional<std::string> dragOffer_;  // what the drag over us carries (empty: refused)
    bool dragAsked_ = false;                // its data is on its way
    bool dropping_ = false;                 // the data asked for is the drop's
};

}  // namespace tovi
