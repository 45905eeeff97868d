/*
 * Turns menu items, buttons, file drops, hand-offs from a second start and playback messages into
 * loading, playing and stopping one song. OnCreate builds the chain of engine, audio backend, wave
 * output thread, clock and transport that OpenFile relies on, so it has to succeed before a file
 * is opened. Input arrives in WindowProc, and clicks are sent back through it as WM_COMMAND, so
 * buttons and menu items share OnCommand. OpenFile swaps the song and gives it a new MIDI thread.
 * playing_ gates what is allowed, and Stop brings everything back to the title page. Teardown
 * follows who holds a pointer to whom.
 */
#include "app/main_wnd.h"

#include <cstring>
#include <string_view>

#include "app/app_strings.h"
#include "app/art.h"
#include "app/interface_language.h"
#include "app/load_reason.h"
#include "app/messages.h"
#include "app/modal.h"
#include "app/position_bar.h"
#include "app/resources.h"
#include "app/tovi_dialogs.h"
#include "app/wait_cursor.h"
#include "platform/audio/backends.h"
#include "platform/settings/tovi_env.h"
#include "platform/synth/synth_port.h"
#include "playback/performance_transport.h"
#include "playback/play_midi_thread.h"
#include "playback/play_midi_time.h"
#include "playback/wave_out_thread.h"
#include "song/song_object.h"
#include "voice/open_voice_engine.h"
#include "voice/segment_info.h"

namespace tovi {
namespace {

// Counted in bytes of the std::string, which for a UTF-8 name with Japanese characters is fewer
// than 259 characters.
constexpr size_t kMaxHandOffLine = 259;

// Posts the end of playback to the window: the wave output thread calls
// OnNotify on its own thread when it has closed the device.
class CToviWaveOutListener : public CWaveOutListener {
  public:
    // The window is not owned. The destructor of CToviMainWnd detaches this listener before
    // anything else is torn down, so that no call can arrive for a window that is going away.
    explicit CToviWaveOutListener(Window* window) : window_(window) {}
    void OnNotify(int flag, uintptr_t stream, intptr_t) override {
        // Only flag 0 is passed on. The stream serial travels as wParam so that WindowProc can
        // tell the current stream from one closed earlier. Stopping directly from here would touch
        // GTK from the output thread.
        if (flag == 0) window_->PostMessage(kEndOfPlayMessage, stream, 0);
    }

  private:
    Window* window_;
};

// "/music/a.enka" gives "/music". A name without a slash gives an empty string, and so does
// "/a.enka"; OnOpenCommand then starts from FirstOpenFolder again.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The Linux stand-in for the first folder of the Open dialog.
std::string FirstOpenFolder() {
    // GLib returns null when no music folder is configured, and a configured one may not exist on
    // disk, hence both tests. The string belongs to GLib and is not freed here.
    if (const char* music = g_get_user_special_dir(G_USER_DIRECTORY_MUSIC))
        if (g_file_test(music, G_FILE_TEST_IS_DIR)) return music;
    return g_get_home_dir();
}

}  // namespace

CToviMainWnd::CToviMainWnd() : title_(LoadAppString(kStrCaption)) {}

CToviMainWnd::~CToviMainWnd() {
    // Playback ends while the transport, clock and wave output still exist. Then the raw pointers
    // between them are cut, before the objects they point to are deleted. Each member is tested
    // for null because OnCreate may have failed halfway.
    Stop();
    if (transport_) transport_->SetMidiThread(nullptr);
    if (wave_) wave_->SetListener(nullptr);
    // The MIDI thread plays the transport's pass score: it goes first.
    midi_.reset();
    transport_.reset();
    positionBar_.reset();
    clock_.reset();
    // The listener was detached above, so the closing stream no longer posts to this window.
    // listener_ is released after wave_, and backend_ goes last, with the members, because both
    // threads were built on it.
    if (wave_) wave_->Stop(20000, true);
    wave_.reset();
    listener_.reset();
    images_.reset();
    SetCurrentSegment(nullptr);
    // The song's phoneme sequences go before the engine they were made in.
    song_.reset();
    // A plain handle, not a smart pointer, so it must be closed by hand. It is null when OnCreate
    // failed before or while opening the engine.
    if (engine_) VoiceEngineClose(engine_);
    engine_ = nullptr;
}

void CToviMainWnd::GetCreateSize(int& widthPx, int& heightPx) const {
    const Rect s = SurfaceRect();
    widthPx = s.width;
    heightPx = s.height;
}

GtkWidget* CToviMainWnd::LoadMenu(GtkAccelGroup* accelerators) {
    GtkWidget* bar = gtk_menu_bar_new();
    // One handler serves all these items: the command number is stored on the widget itself,
    // packed into a pointer, and read back on activation. The unary plus turns the lambda into the
    // plain function pointer that G_CALLBACK can cast, which is also why it captures nothing and
    // gets the window as user data.
    auto addItem = [this](GtkWidget* menu, const char* label, uint32_t command) {
        GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
        g_object_set_data(G_OBJECT(item), "tovi-command", GUINT_TO_POINTER(command));
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer self) {
                             const auto command = GPOINTER_TO_UINT(
                                 g_object_get_data(G_OBJECT(item), "tovi-command"));
                             static_cast<Window*>(self)->WindowProc(WM_COMMAND, command, 0);
                         }),
                         this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        AddMenuItem(command, item);
        return item;
    };
    GtkWidget* file = gtk_menu_item_new_with_mnemonic(Tr("ﾌｧｲﾙ(_F)"));
    GtkWidget* fileMenu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(fileMenu), accelerators);
    GtkWidget* open = addItem(fileMenu, Tr("開く(_O)..."), kCmdOpen);
    gtk_widget_add_accelerator(open, "activate", accelerators, GDK_KEY_o, GDK_CONTROL_MASK,
                               GTK_ACCEL_VISIBLE);
    gtk_menu_shell_append(GTK_MENU_SHELL(fileMenu), gtk_separator_menu_item_new());
    addItem(fileMenu, Tr("終了(_X)"), kCmdExit);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(file), fileMenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), file);
    AddPerformanceMenu(bar);

    GtkWidget* view = gtk_menu_item_new_with_mnemonic(Tr("表示(_V)"));
    GtkWidget* viewMenu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(viewMenu), accelerators);
    GtkWidget* fullScreen = addItem(viewMenu, Tr("全画面表示(_F)"), kCmdFullScreen);
    // F11 works without a modifier. The cast is needed because C++ does not convert a plain 0 to
    // the enum type.
    gtk_widget_add_accelerator(fullScreen, "activate", accelerators, GDK_KEY_F11,
                               static_cast<GdkModifierType>(0), GTK_ACCEL_VISIBLE);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(view), viewMenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), view);

    GtkWidget* help = gtk_menu_item_new_with_mnemonic(Tr("ﾍﾙﾌﾟ(_H)"));
    GtkWidget* helpMenu = gtk_menu_new();
    addItem(helpMenu, Tr("Tovilane ビューアーについて(_A)..."), kCmdAbout);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(help), helpMenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), help);
    return bar;
}

// Each step needs the ones before it: the wave thread is built on the backend, the clock on the
// wave thread, and the transport on both. A failure shows its message and returns false; what was
// already made is left to the destructor.
bool CToviMainWnd::OnCreate() {
    // The bundled icon, the same as the desktop entry's.
    gtk_window_set_icon_name(GTK_WINDOW(GetHandle()), kAppIconName);
    static const GtkTargetEntry kUriList = {const_cast<char*>("text/uri-list"), 0, 0};
    // Motion and drop are ours: what is offered is read while it hovers, so
    // that a drop that would be refused shows the "no" cursor at once.
    gtk_drag_dest_set(GetCanvas(), GTK_DEST_DEFAULT_HIGHLIGHT, &kUriList, 1, GDK_ACTION_COPY);
    // With only the highlight default set, GTK neither answers motion nor completes a drop. These
    // handlers must therefore call gdk_drag_status and gtk_drag_finish themselves, or the source
    // would be left waiting.
    g_signal_connect(GetCanvas(), "drag-motion", G_CALLBACK(OnDragMotion), this);
    g_signal_connect(GetCanvas(), "drag-leave", G_CALLBACK(OnDragLeave), this);
    g_signal_connect(GetCanvas(), "drag-drop", G_CALLBACK(OnDragDrop), this);
    g_signal_connect(GetCanvas(), "drag-data-received", G_CALLBACK(OnDragDataReceived), this);
    // Keys reach the window before its menu's accelerators; only the
    // window's own are taken.
    g_signal_connect(GetHandle(), "key-press-event", G_CALLBACK(OnKeyPress), this);
    // GTK emits query-tooltip only for widgets that have this property set.
    gtk_widget_set_has_tooltip(GetCanvas(), TRUE);
    g_signal_connect(GetCanvas(), "query-tooltip", G_CALLBACK(OnQueryTooltip), this);

    if (!CreateSurfaces()) {
        ShowError(kStrOutOfMemory);
        return false;
    }
    int32_t engineError = 0;
    engine_ = OpenVoiceEngineAt(ToviEnv().GetWaveDicPath(), &engineError);
    if (!engine_) {
        ShowError(kStrWaveInitFailed);
        return false;
    }
    auto backend = audio::CreateBackend(ToviEnv().GetAudioBackend());
    if (!backend) {
        ShowErrorText(LoadAppString(kStrWaveInitFailed) + "\n" + backend.error().Text());
        return false;
    }
    backend_ = std::move(*backend);
    wave_ = std::make_unique<CWaveOutThread>(*backend_);
    listener_ = std::make_unique<CToviWaveOutListener>(this);
    // Attached before Start, so the output thread does not run without someone to tell about the
    // end of a stream.
    wave_->SetListener(listener_.get());
    if (!wave_->Start()) {
        ShowErrorText(wave_->GetErrorMessage());
        return false;
    }
    clock_ = std::make_unique<CToviMidiTime>(*wave_, ToviEnv().GetAvOffsetMs());
    transport_ = std::make_unique<CPerformanceTransport>(*wave_, *clock_);
    if (!CreateControls()) {
        ShowError(kStrOutOfMemory);
        return false;
    }
    CreateStatusArea();
    RefreshScreen(true);
    UpdateControls();
    return true;
}

bool CToviMainWnd::CreateControls() {
    play_.SetImages(MakeButtonImage(ButtonFace::kPlay, ButtonState::kNormal),
                    MakeButtonImage(ButtonFace::kPlay, ButtonState::kPressed),
                    MakeButtonImage(ButtonFace::kPlay, ButtonState::kDisabled));
    stop_.SetImages(MakeButtonImage(ButtonFace::kStop, ButtonState::kNormal),
                    MakeButtonImage(ButtonFace::kStop, ButtonState::kPressed),
                    MakeButtonImage(ButtonFace::kStop, ButtonState::kDisabled));
    volumeDown_.SetImages(MakeVolumeButtonImage(VolumeFace::kDown, ButtonState::kNormal),
                          MakeVolumeButtonImage(VolumeFace::kDown, ButtonState::kPressed),
                          MakeVolumeButtonImage(VolumeFace::kDown, ButtonState::kDisabled));
    volumeUp_.SetImages(MakeVolumeButtonImage(VolumeFace::kUp, ButtonState::kNormal),
                        MakeVolumeButtonImage(VolumeFace::kUp, ButtonState::kPressed),
                        MakeVolumeButtonImage(VolumeFace::kUp, ButtonState::kDisabled));
    std::vector<ui::Surface> levels;
    for (int i = 0; i < kVolumeLevelCount; ++i) levels.push_back(MakeVolumeLevelImage(i));
    // A picture that could not be made shows up here as a missing image, and OnCreate then reports
    // the failure as out of memory.
    if (!play_.HasImages() || !stop_.HasImages() || !volumeDown_.HasImages() ||
        !volumeUp_.HasImages() || !volumeLevel_.LoadLevelImages(std::move(levels)))
        return false;
    const Rect bar = ControlBarRect();
    // Centres a control vertically in the bar. In a bar at y 400 that is 60 high, a button 40 high
    // gets y = 400 + (60 - 40) / 2 = 410.
    auto centred = [&bar](int x, int width, int height) {
        return Rect{x, bar.y + (bar.height - height) / 2, width, height};
    };
    // Placed from left to right, each starting from the right edge of the one before, so the order
    // of these lines matters. The rectangles are in standard layout units, and OnMouse converts
    // the pointer to the same units before testing them.
    play_.SetRect(centred(bar.x + 10, 96, 40));
    stop_.SetRect(centred(play_.GetRect().Right() + 1, 96, 40));
    volumeDown_.SetRect(centred(stop_.GetRect().Right() + 20, 24, 24));
    volumeLevel_.SetRect(centred(volumeDown_.GetRect().Right() + 1, 36, 28));
    volumeUp_.SetRect(centred(volumeLevel_.GetRect().Right() + 1, 24, 24));
    // The sound card's own volume on ALSA; the null and wav backends have no
    // mixer, and neither has a machine without a card: ours then.
    const bool systemMixer = backend_ && backend_->name().rfind("alsa", 0) == 0;
    // rfind with position 0 is a prefix test, so a backend name with more text after "alsa" also
    // counts. The volume must be open before the indicator is given it and before
    // UpdateVolumeControls reads it.
    if (!volume_.Open(this, systemMixer)) return false;
    volumeLevel_.SetVolume(&volume_);
    UpdateVolumeControls();
    return true;
}

intptr_t CToviMainWnd::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
        case WM_TIMER:
            OnTimer(wParam);
            return 0;
        case WM_DROPFILES: {
            // The path is taken out of the member first, because opening a file can run modal
            // loops in which another drop may store its own path. The clear is needed since a
            // moved-from string has no guaranteed content.
            const std::string path = std::move(droppedPath_);
            droppedPath_.clear();
            OnDropFiles(path);
            return 0;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_MOUSEMOVE:
            OnMouse(message, PointX(lParam), PointY(lParam));
            return 0;
        case kHandOffMessage:
            OnHandOff();
            return 0;
        case kEndOfPlayMessage:
            // Without this test, a late message from a stream that a pause or seek had closed
            // would stop the performance that is still going on.
            if (!IsStaleEndOfPlay(wParam)) Stop();
            return 0;
        case kMixerControlChangeMessage:
            return OnMixerControlChange(wParam, lParam);
        default:
            return Window::WindowProc(message, wParam, lParam);
    }
}

// A button acts on release, and only if it was pressed and the pointer is still on it. Moving off
// it cancels the press, and moving back does not restore it.
void CToviMainWnd::OnMouse(uint32_t message, int canvasX, int canvasY) {
    int x = 0, y = 0;
    layout_.ToStandard(canvasX, canvasY, x, y);
    for (BitmapButton* button : std::initializer_list<BitmapButton*>{&play_, &stop_, &volumeDown_,
                                                                     &volumeLevel_, &volumeUp_}) {
        const bool inside = button->GetRect().Contains(x, y);
        const bool wasPressed = button->IsPressed();
        if (message == WM_LBUTTONDOWN && inside) button->SetPressed(true);
        if (message == WM_MOUSEMOVE && !inside) button->SetPressed(false);
        if (message == WM_LBUTTONUP) {
            button->SetPressed(false);
            // Whether it is enabled is asked at release, since the state can change while the
            // mouse button is held, for example when the song ends.
            if (wasPressed && inside && button->IsEnabled()) {
                // Drawn before the command runs, because a command may open a dialog or load a
                // file, and the button would look pressed all that time.
                DrawButtons();
                WindowProc(WM_COMMAND, static_cast<uintptr_t>(button->GetId()), 0);
                return;
            }
        }
        if (wasPressed != button->IsPressed()) DrawButtons();
    }
}

intptr_t CToviMainWnd::OnCommand(uintptr_t wParam, intptr_t lParam) {
    // Only the low 16 bits hold the command, as in Win32, where the high word carries a
    // notification code. The command numbers must therefore stay below 65536; the 40000 range
    // fits.
    switch (wParam & 0xFFFF) {
        case kCmdPlay:
            Play();
            return 0;
        case kCmdStop:
            Stop();
            return 0;
        case kCmdVolumeDown:
            VolumeDown();
            return 0;
        case kCmdVolumeUp:
            VolumeUp();
            return 0;
        case kCmdOpen:
            OnOpenCommand();
            return 0;
        case kCmdExit:
            OnExit();
            return 0;
        case kCmdAbout:
            OnAbout();
            return 0;
        case kCmdFullScreen:
            SetFullScreen(!IsFullScreen());
            return 0;
        default:
            if (OnPerformanceCommand(static_cast<uint32_t>(wParam & 0xFFFF))) return 0;
            return Window::OnCommand(wParam, lParam);
    }
}

intptr_t CToviMainWnd::OnClose() {
    // The base class is not called: closing the window means leaving the main loop.
    OnExit();
    return 0;
}

intptr_t CToviMainWnd::OnDestroy() {
    Stop();
    return 0;
}

void CToviMainWnd::VolumeDown() {
    uint32_t value = 0;
    if (!volume_.GetValue(value)) return;  // unread: unchanged
    // At the minimum nothing is written, but the controls are still refreshed, so buttons that had
    // fallen behind the real volume are put right.
    if (value > volume_.Minimum())
        volume_.SetValue(VolumeStepDown(value, volume_.Minimum(), volume_.Maximum()));
    UpdateVolumeControls();
}

void CToviMainWnd::VolumeUp() {
    uint32_t value = 0;
    if (!volume_.GetValue(value)) return;
    if (value < volume_.Maximum())
        volume_.SetValue(VolumeStepUp(value, volume_.Minimum(), volume_.Maximum()));
    UpdateVolumeControls();
}

void CToviMainWnd::UpdateVolumeControls() {
    uint32_t value = 0;
    // Reads the volume back instead of trusting the last value written, so the buttons follow what
    // the mixer actually holds. When it cannot be read, both buttons are disabled.
    const bool read = volume_.GetValue(value);
    volumeDown_.Enable(read && value > volume_.Minimum());
    volumeUp_.Enable(read && value < volume_.Maximum());
    volumeLevel_.Refresh();
    DrawButtons();
}

intptr_t CToviMainWnd::OnMixerControlChange(uintptr_t wParam, intptr_t lParam) {
    // Notices about another mixer or another control are ignored.
    if (wParam == volume_.MixerId() && lParam == CVolume::kControlId) UpdateVolumeControls();
    return 0;
}

void CToviMainWnd::OnExit() {
    Stop();
    // gtk_main_quit without a running loop is an error in GTK, and this can be called before the
    // loop starts.
    if (gtk_main_level() > 0) gtk_main_quit();
}

void CToviMainWnd::OnAbout() {
    CAboutDialog about;
    about.DoModal(this);
}

void CToviMainWnd::ShowErrorText(const std::string& text) {
    MessageBox(text, LoadAppString(kStrCaption), MB_OK | MB_ICONERROR);
}

void CToviMainWnd::ShowError(unsigned id) {
    ShowErrorText(LoadAppString(id));
}

uint32_t CToviMainWnd::GetPlayTime() {
    return transport_ ? transport_->PositionMs() : 0;
}

// Has to run after song_ or playing_ changes, since nothing else here keeps Play, Stop and the
// Open item in step with them. With no song, Play and Stop are both disabled.
void CToviMainWnd::UpdateControls() {
    // Paused, Play resumes.
    play_.Enable(song_ && (!playing_ || IsPaused()));
    stop_.Enable(song_ && playing_);
    if (GtkWidget* open = MenuItem(kCmdOpen)) gtk_widget_set_sensitive(open, !playing_);
    UpdateTransportControls();
    DrawButtons();
}

// The new song and its pictures are loaded into locals first. If either fails, the old song stays
// loaded, though stopped, and only after both succeed are the members replaced.
bool CToviMainWnd::OpenFile(const std::string& path) {
    Stop();
    WaitCursor busy(GetHandle());
    auto song = std::make_unique<CUSongDataX>(engine_);
    if (ToviEnv().IsSecurityAlertEnabled()) {
        CSecurityAlertDialog notice;
        notice.DoModal(this);
        if (!notice.ShowAgain()) ToviEnv().SetSecurityAlert(false);
    }
    const CToviEnv& env = ToviEnv();
    if (!song->Load(path, true,
                    {env.GetMusicPath(), env.GetDigestSalt(), env.IsVoiceReverbEnabled()})) {
        // One result code selects the "cannot write" text and the others "cannot read"; the
        // detailed reason follows on a second line.
        const unsigned id = song->GetResultCode() == static_cast<int32_t>(0x80000002)
                                ? kStrCannotWrite
                                : kStrCannotRead;
        ShowErrorText(
            FormatWithPath(LoadAppString(id), path) + "\n" +
            SongLoadReason(path, song->GetResultCode(), song->GetLoadError(), env.GetDigestSalt()));
        return false;
    }
    auto images = std::make_unique<CImageFolder>();
    if (!images->Load(song->GetRecord(), ToviEnv().GetImagePath())) {
        ShowErrorText(LoadAppString(kStrImagesUnreadable) + "\n" + images->GetProblem());
        return false;
    }
    // The old thread plays from the old song's score: it goes first.
    transport_->SetMidiThread(nullptr);
    midi_.reset();
    // The transport is pointed at the new song before song_ is assigned, because that assignment
    // deletes the old song. Moving the unique_ptr does not move the song, so these pointers stay
    // valid. Without a vocal generator the length passed is 0.
    transport_->SetSong(
        song->GetVocalGenerator(), song->GetAccompanimentScore(),
        song->GetVocalGenerator() ? PerformanceLengthMs(*song->GetVocalGenerator()) : 0);
    song_ = std::move(song);
    images_ = std::move(images);
    songPath_ = path;
    performance_ = song_->GetPerformance();
    if (positionBar_) positionBar_->SetLength(transport_->LengthMs());
    midi_ = std::make_unique<CPlayMidiThread>(*backend_);
    midi_->SetAccompanimentGain(synth::AccompanimentGain(song_->GetRecord().guitarOnly != 0));
    const std::string dlsFolder = ToviEnv().GetDlsPath();
    std::vector<std::string> instrumentFiles;
    song_->GetInstrumentFiles(dlsFolder, instrumentFiles);
    // Each start fills the pass score with the accompaniment from where it starts.
    transport_->SetMidiThread(midi_.get());
    // The new song is already in place here, so false does not mean that the old one was kept. The
    // controls are updated to match it before returning.
    if (!midi_->Launch(transport_->PassScore(), instrumentFiles, dlsFolder)) {
        std::string text = midi_->GetErrorMessage();
        if (const std::string detail = midi_->GetErrorDetail(); !detail.empty())
            text += "\n" + detail;
        ShowErrorText(text);
        UpdateControls();
        return false;
    }
    (void)midi_->SetPriority(kThreadPriorityTimeCritical);  // refused without the right; plays on
    // The title is a fixed-size field that may be filled to the end without a terminator, so
    // strnlen keeps the view inside it.
    title_ = SongWindowTitle(
        std::string_view(song_->GetRecord().title,
                         strnlen(song_->GetRecord().title, sizeof song_->GetRecord().title)),
        LoadAppString(kStrCaption));
    SetText(title_);
    DrawTitlePage();
    RefreshScreen(true);
    UpdateControls();
    return true;
}

void CToviMainWnd::OnOpenCommand() {
    // The menu item is disabled while playing, but a command can also arrive by another way than
    // the menu.
    if (playing_) return;
    GtkWidget* chooser = gtk_file_chooser_dialog_new(
        Tr("演歌ファイルを開く"), GTK_WINDOW(GetHandle()), GTK_FILE_CHOOSER_ACTION_OPEN,
        Tr("キャンセル"), GTK_RESPONSE_CANCEL, Tr("開く"), GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileFilter* songs = gtk_file_filter_new();
    gtk_file_filter_set_name(songs, Tr("Tovi Files (*.enka)"));
    gtk_file_filter_add_pattern(songs, "*.enka");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), songs);
    GtkFileFilter* all = gtk_file_filter_new();
    gtk_file_filter_set_name(all, Tr("All Files(*.*)"));
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), all);
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), songs);
    if (openFolder_.empty()) openFolder_ = FirstOpenFolder();
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), openFolder_.c_str());
    std::string chosen;
    if (RunModalDialog(chooser) == GTK_RESPONSE_ACCEPT) {
        // The name can be null for a choice that has no local path, which then counts as a cancel.
        // The string is the caller's to free.
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
            chosen = name;
            g_free(name);
        }
    }
    // Closed before OpenFile runs, so that the dialogs of the load do not appear over a finished
    // chooser.
    gtk_widget_destroy(chooser);
    if (chosen.empty()) return;
    openFolder_ = FolderOf(chosen);
    OpenFile(chosen);
}

gboolean CToviMainWnd::OnDragMotion(GtkWidget* widget, GdkDragContext* context, int, int,
                                    unsigned time, gpointer self) {
    auto* window = static_cast<CToviMainWnd*>(self);
    // dragOffer_ has three states: no value means not read yet, an empty string means refused, and
    // a path means acceptable.
    if (!window->dragOffer_) {
        // Not read yet: ask for it; its arrival sets the status.
        if (!window->dragAsked_) {
            // Motion comes many times while hovering; the flag keeps it to one request until the
            // drag leaves.
            window->dragAsked_ = true;
            gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"),
                              time);
        }
        return TRUE;
    }
    // playing_ is tested on each motion, so the cursor follows a song that starts or ends while
    // the file hovers.
    const bool accept = !window->dragOffer_->empty() && !window->playing_;
    gdk_drag_status(context, accept ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0), time);
    return TRUE;
}

void CToviMainWnd::OnDragLeave(GtkWidget*, GdkDragContext*, unsigned, gpointer self) {
    auto* window = static_cast<CToviMainWnd*>(self);
    // A drop also leaves first; the offer it needs stays until it is handled.
    if (!window->dropping_) {
        window->dragOffer_.reset();
        window->dragAsked_ = false;
    }
}

gboolean CToviMainWnd::OnDragDrop(GtkWidget* widget, GdkDragContext* context, int, int,
                                  unsigned time, gpointer self) {
    auto* window = static_cast<CToviMainWnd*>(self);
    window->dropping_ = true;
    // The data is requested afresh for the drop, and the answer alone decides, so nothing depends
    // on what the hover had read.
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void CToviMainWnd::OnDragDataReceived(GtkWidget*, GdkDragContext* context, int, int,
                                      GtkSelectionData* data, unsigned, unsigned time,
                                      gpointer self) {
    auto* window = static_cast<CToviMainWnd*>(self);
    gchar** uris = gtk_selection_data_get_uris(data);
    // The list is null when the data holds no URIs; AcceptDroppedUris returns empty for that, and
    // g_strfreev accepts null.
    const std::string path = AcceptDroppedUris(uris, window->playing_ != 0);
    g_strfreev(uris);
    const bool accepted = !path.empty();
    // The same signal answers both requests. While hovering it only records the offer and sets the
    // cursor; for a drop it finishes the drag.
    if (!window->dropping_) {
        window->dragOffer_ = path;
        gdk_drag_status(context, accepted ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0), time);
        return;
    }
    window->dropping_ = false;
    window->dragOffer_.reset();
    window->dragAsked_ = false;
    // FALSE tells the source not to delete its file, since this is a copy. The load is posted
    // instead of run here, so the drag is over before any dialog opens.
    gtk_drag_finish(context, accepted, FALSE, time);
    if (accepted) {
        window->droppedPath_ = path;
        window->PostMessage(WM_DROPFILES, 0, 0);
    }
}

std::string AcceptDroppedUris(const char* const* uris, bool playing) {
    // The tests run in this order so that uris[1] is read only when uris[0] exists; a second entry
    // means several files, and all are refused.
    if (playing || !uris || !uris[0] || uris[1]) return {};
    std::string path;
    if (gchar* file = g_filename_from_uri(uris[0], nullptr, nullptr)) {
        path = file;
        g_free(file);
    }
    constexpr std::string_view kExtension = ".enka";
    // The name must be longer than the extension: ".enka" alone is refused, "/a.enka" passes and
    // "/a.ENKA" does not. A URI that is not a local file left the path empty and fails here too.
    if (path.size() <= kExtension.size() || !std::string_view(path).ends_with(kExtension))
        return {};
    return path;
}

void CToviMainWnd::OnDropFiles(const std::string& path) {
    // Tested again, because playback may have started between the drop and its message.
    if (!path.empty() && !playing_) OpenFile(path);
}

void CToviMainWnd::ReceiveHandOff(const std::string& text) {
    if (GetHandle()) gtk_window_present(GTK_WINDOW(GetHandle()));
    // A start without a file only brings the window forward; one with a file
    // replaces any file still waiting, which the one question then answers.
    const std::string name = HandOffFileName(text);
    if (name.empty()) return;
    handOffName_ = name;
    // One message is enough: while it is on its way, or while OnHandOff is in its loop, the name
    // just stored will be picked up there.
    if (handOffPosted_ || handOffBusy_) return;
    handOffPosted_ = true;
    PostMessage(kHandOffMessage, 0, 0);
}

std::string HandOffFileName(const std::string& text) {
    // Line 1 is the sender's program path, line 2 the file; the rest is ignored.
    const size_t first = text.find('\n');
    if (first == std::string::npos) return {};
    const size_t end = text.find('\n', first + 1);
    // For "/bin/v\n/m/a.enka\nx" the breaks are at 6 and 16, so 16 - 6 - 1 = 9 characters from
    // position 7 give "/m/a.enka". Without a second break the rest of the text is taken.
    std::string name =
        text.substr(first + 1, end == std::string::npos ? std::string::npos : end - first - 1);
    if (name.size() > kMaxHandOffLine) name.resize(kMaxHandOffLine);
    return name;
}

void CToviMainWnd::OnHandOff() {
    handOffPosted_ = false;
    // The question and the load run loops of their own, in which more
    // hand-offs arrive: those only replace the waiting file.
    if (handOffBusy_) return;
    handOffBusy_ = true;
    // The loop picks up a name that arrived during the load. The question is skipped when no song
    // is loaded and nothing plays.
    while (!handOffName_.empty()) {
        if (playing_ || song_) {
            const unsigned question = playing_ ? kStrAskWhilePlaying : kStrAskOpenNew;
            const int answer = MessageBox(LoadAppString(question), LoadAppString(kStrCaption),
                                          MB_YESNO | MB_ICONINFORMATION);
            if (answer != IDYES) {
                // A refusal also drops a name that came in while the question was open, since that
                // had replaced the one first asked about.
                handOffName_.clear();
                break;
            }
        }
        // The file named last before the answer is the one opened; one named
        // while it loads is asked about next.
        const std::string name = std::move(handOffName_);
        // Emptied before the load, so that afterwards the loop finds only a name that arrived
        // meanwhile, and ends when there is none.
        handOffName_.clear();
        OpenFile(name);
    }
    handOffBusy_ = false;
}

void CToviMainWnd::Play() {
    if (IsPaused()) {
        Pause();  // which resumes
        return;
    }
    if (!song_ || playing_) return;
    StartPerformance(0);
}

void CToviMainWnd::Stop() {
    // Stop may be called when nothing plays; OpenFile, OnExit, OnDestroy and the destructor all do
    // so without asking first.
    if (stopping_) return;
    stopping_ = true;
    // The timer goes first, so that no further tick works on a lyric display that is being reset.
    KillTimer(kRefreshTimer);
    {
        WaitCursor busy(GetHandle());
        if (transport_) transport_->Stop();
        if (positionBar_) {
            positionBar_->Untrack();
            positionBar_->SetPosition(0);
        }
        SetCurrentSegment(nullptr);
        // picture_ is missing when OnCreate failed before the surfaces were made, and the
        // destructor still comes through here.
        if (picture_) {
            DrawTitlePage();
            RefreshScreen(true);
        }
    }
    stopping_ = false;
    // Cleared only after the transport has stopped, so the tests of playing_ keep refusing drops
    // and the Open command until then. UpdateControls must follow it, or Play would stay disabled.
    playing_ = 0;
    if (surface_) UpdateControls();
}

}  // namespace tovi
