// The main window's transport beyond play and stop: pause and resume, the
// position bar and seeking, key and tempo for the performance, and the
// guide voice. The streams themselves are CPerformanceTransport's.
#include <algorithm>
#include <cstdio>

#include "app/app_strings.h"
#include "app/interface_language.h"
#include "app/load_reason.h"
#include "app/main_wnd.h"
#include "app/messages.h"
#include "app/position_bar.h"
#include "app/wait_cursor.h"
#include "platform/settings/tovi_env.h"
#include "playback/performance_transport.h"
#include "playback/wave_out_thread.h"
#include "song/song_object.h"
#include "voice/segment_info.h"

namespace tovi {
namespace {

// The + 1 counts both ends: limits of 80 and 120 with a step of 10 would give 5 entries. The range
// must be a whole multiple of the step, or the highest tempo gets no entry.
constexpr int kTempoCount = (kMaxTempoPercent - kMinTempoPercent) / kTempoStepPercent + 1;

std::string KeyText(int semitones) {
    // Zero is written without a sign and other keys with one: 0, +3, -2.
    char text[8];
    std::snprintf(text, sizeof text, semitones == 0 ? "%d" : "%+d", semitones);
    return text;
}

std::string TempoText(int percent) {
    return std::to_string(percent) + "%";
}

// A menu item that sends `command` to the window when the user turns it on
// (radio and check items) or, for a check item, off as well.
void ConnectToggle(GtkWidget* item, uint32_t command, bool onlyWhenActive, bool* syncing,
                   Window* window) {
    // The handler is a lambda without captures, as a C callback must be, so its settings travel on
    // the item. The flag is stored by address: the handler sees its value at the moment of the
    // signal, and the flag must outlive the item.
    g_object_set_data(G_OBJECT(item), "tovi-command", GUINT_TO_POINTER(command));
    g_object_set_data(G_OBJECT(item), "tovi-syncing", syncing);
    g_object_set_data(G_OBJECT(item), "tovi-only-active", GINT_TO_POINTER(onlyWhenActive));
    g_signal_connect(item, "toggled", G_CALLBACK(+[](GtkCheckMenuItem* item, gpointer self) {
                         // GTK emits "toggled" for changes made by code too. Without this test,
                         // ticking the pause item in UpdateTransportControls would send the pause
                         // command again.
                         if (*static_cast<bool*>(g_object_get_data(G_OBJECT(item), "tovi-syncing")))
                             return;
                         // Picking a radio item also toggles off the one picked before; only the
                         // item that became active may send its command.
                         if (g_object_get_data(G_OBJECT(item), "tovi-only-active") &&
                             !gtk_check_menu_item_get_active(item))
                             return;
                         const auto command =
                             GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "tovi-command"));
                         static_cast<Window*>(self)->WindowProc(WM_COMMAND, command, 0);
                     }),
                     window);
}

void SetChecked(GtkWidget* item, bool active) {
    if (item) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), active);
}

void SetSensitive(GtkWidget* item, bool sensitive) {
    if (item) gtk_widget_set_sensitive(item, sensitive);
}

}  // namespace

void CToviMainWnd::AddPerformanceMenu(GtkWidget* bar) {
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(Tr("演奏(_P)"));
    GtkWidget* menu = gtk_menu_new();

    GtkWidget* pause = gtk_check_menu_item_new_with_mnemonic(Tr("一時停止(_P)"));
    ConnectToggle(pause, kCmdPause, false, &syncingMenu_, this);
    AddMenuItem(kCmdPause, pause);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), pause);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());

    GtkWidget* key = gtk_menu_item_new_with_mnemonic(Tr("キー(_K)"));
    GtkWidget* keyMenu = gtk_menu_new();
    GSList* keyGroup = nullptr;
    // The menu runs from the highest key down, while command numbers count up from the lowest. If
    // the lowest key were -5, key 0 would be kCmdKeyFirst + 5.
    for (int semitones = kMaxKeySemitones; semitones >= kMinKeySemitones; --semitones) {
        GtkWidget* item = gtk_radio_menu_item_new_with_label(keyGroup, KeyText(semitones).c_str());
        // Adding an item changes the group's list, so the group is fetched again for the next one.
        keyGroup = gtk_radio_menu_item_get_group(GTK_RADIO_MENU_ITEM(item));
        const uint32_t command = kCmdKeyFirst + static_cast<uint32_t>(semitones - kMinKeySemitones);
        ConnectToggle(item, command, true, &syncingMenu_, this);
        AddMenuItem(command, item);
        gtk_menu_shell_append(GTK_MENU_SHELL(keyMenu), item);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(key), keyMenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), key);

    GtkWidget* tempo = gtk_menu_item_new_with_mnemonic(Tr("テンポ(_T)"));
    GtkWidget* tempoMenu = gtk_menu_new();
    GSList* tempoGroup = nullptr;
    for (int i = 0; i < kTempoCount; ++i) {
        const int percent = kMinTempoPercent + i * kTempoStepPercent;
        GtkWidget* item =
            gtk_radio_menu_item_new_with_label(tempoGroup, TempoText(percent).c_str());
        tempoGroup = gtk_radio_menu_item_get_group(GTK_RADIO_MENU_ITEM(item));
        const uint32_t command = kCmdTempoFirst + static_cast<uint32_t>(i);
        ConnectToggle(item, command, true, &syncingMenu_, this);
        AddMenuItem(command, item);
        gtk_menu_shell_append(GTK_MENU_SHELL(tempoMenu), item);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(tempo), tempoMenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), tempo);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());

    GtkWidget* guide = gtk_check_menu_item_new_with_mnemonic(Tr("ガイドボーカル(_G)"));
    // The tick starts on to agree with IsGuideVoiceOn(), which answers true while there is no
    // transport. It is set before the handler is connected, so no command goes out.
    syncingMenu_ = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(guide), TRUE);
    syncingMenu_ = false;
    ConnectToggle(guide, kCmdGuideVoice, false, &syncingMenu_, this);
    AddMenuItem(kCmdGuideVoice, guide);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), guide);

    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
}

// Turns a menu command back into the value its number was made from. True means the command
// belongs to this menu, not that it took effect: SetPerformance may still refuse.
bool CToviMainWnd::OnPerformanceCommand(uint32_t command) {
    if (command == kCmdPause) {
        Pause();
        return true;
    }
    if (command == kCmdGuideVoice) {
        SetGuideVoice(!IsGuideVoiceOn());
        return true;
    }
    if (command >= kCmdKeyFirst &&
        command <= kCmdKeyFirst + static_cast<uint32_t>(kMaxKeySemitones - kMinKeySemitones)) {
        // Only the copy is changed; performance_ keeps the old values until SetPerformance has
        // loaded the song with the new ones.
        PerformanceOptions performance = performance_;
        performance.keySemitones = kMinKeySemitones + static_cast<int>(command - kCmdKeyFirst);
        SetPerformance(performance);
        return true;
    }
    if (command >= kCmdTempoFirst && command < kCmdTempoFirst + kTempoCount) {
        PerformanceOptions performance = performance_;
        performance.tempoPercent =
            kMinTempoPercent + static_cast<int>(command - kCmdTempoFirst) * kTempoStepPercent;
        SetPerformance(performance);
        return true;
    }
    return false;
}

void CToviMainWnd::CreateStatusArea() {
    positionBar_ = std::make_unique<PositionBar>();
    positionBar_->SetSeekHandler([this](uint32_t ms) { SeekTo(ms); });
    performanceLabel_ = gtk_label_new(nullptr);
    GtkWidget* status = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_pack_start(GTK_BOX(status), positionBar_->Widget(), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(status), performanceLabel_, FALSE, FALSE, 6);
    // Under the drawing area, in the status area the window keeps for it.
    if (GtkWidget* area = GetStatusArea())
        gtk_box_pack_start(GTK_BOX(area), status, FALSE, FALSE, 0);
    gtk_widget_show_all(status);
    positionBar_->SetLength(transport_ ? transport_->LengthMs() : 0);
}

void CToviMainWnd::UpdateTransportControls() {
    syncingMenu_ = true;
    // Key and tempo can be picked only with a song loaded and stopped, the same condition
    // SetPerformance checks.
    const bool stopped = !playing_;
    SetSensitive(MenuItem(kCmdPause), playing_ != 0);
    SetChecked(MenuItem(kCmdPause), IsPaused());
    for (int s = kMinKeySemitones; s <= kMaxKeySemitones; ++s) {
        GtkWidget* item = MenuItem(kCmdKeyFirst + static_cast<uint32_t>(s - kMinKeySemitones));
        SetSensitive(item, song_ && stopped);
        // Only the matching item is ticked; the radio group clears the previous one itself.
        if (s == performance_.keySemitones) SetChecked(item, true);
    }
    for (int i = 0; i < kTempoCount; ++i) {
        GtkWidget* item = MenuItem(kCmdTempoFirst + static_cast<uint32_t>(i));
        SetSensitive(item, song_ && stopped);
        if (kMinTempoPercent + i * kTempoStepPercent == performance_.tempoPercent)
            SetChecked(item, true);
    }
    SetChecked(MenuItem(kCmdGuideVoice), IsGuideVoiceOn());
    syncingMenu_ = false;
    if (performanceLabel_)
        gtk_label_set_text(GTK_LABEL(performanceLabel_), PerformanceText().c_str());
}

std::string CToviMainWnd::PerformanceText() const {
    return std::string(Tr("キー")) + " " + KeyText(performance_.keySemitones) + "   " +
           Tr("テンポ") + " " + TempoText(performance_.tempoPercent);
}

// Needs song_ and transport_ to be set, as neither is tested here. playing_ goes up before the
// slow start so the controls already show it, and each failure has to take it back and update them
// again.
void CToviMainWnd::StartPerformance(uint32_t fromMs) {
    SetCurrentSegment(nullptr);
    playing_ = 1;
    UpdateControls();
    WaitCursor busy(GetHandle());
    if (!song_->GetVocalGenerator()) {
        ShowError(kStrInvalidData);
        playing_ = 0;
        UpdateControls();
        return;
    }
    imageIndex_ = 0;
    if (!transport_->Start(fromMs)) {
        ShowErrorText(transport_->ErrorText());
        playing_ = 0;
        UpdateControls();
        return;
    }
    // A start from the top takes the first segment directly; any other has to work out which
    // segment and picture belong to that time.
    if (fromMs == 0)
        SetCurrentSegment(FirstSegment());
    else
        ShowSegmentAt(fromMs);
    SetTimer(kRefreshTimer, kRefreshPeriodMs);
    if (positionBar_) positionBar_->Track([this] { return GetPlayTime(); });
}

// Works as a toggle. A failed resume ends the performance through Stop() instead of leaving it
// paused.
void CToviMainWnd::Pause() {
    if (!playing_ || !transport_) return;
    if (transport_->IsPaused()) {
        WaitCursor busy(GetHandle());
        if (!transport_->Resume()) {
            ShowErrorText(transport_->ErrorText());
            Stop();
            return;
        }
        SetTimer(kRefreshTimer, kRefreshPeriodMs);
    } else {
        transport_->Pause();
        // With the timer stopped nothing redraws periodically, so the screen is brought up to date
        // once here.
        KillTimer(kRefreshTimer);
        RefreshScreen(true);
    }
    if (positionBar_) positionBar_->SetPosition(GetPlayTime());
    UpdateControls();
}

bool CToviMainWnd::IsPaused() const {
    return transport_ && transport_->IsPaused();
}

uint32_t CToviMainWnd::GetSongLengthMs() const {
    return transport_ ? transport_->LengthMs() : 0;
}

void CToviMainWnd::SeekTo(uint32_t ms) {
    // The zero-length test has to come first: LengthMs() - 1 is unsigned and would wrap round to a
    // huge limit.
    if (!song_ || !transport_ || transport_->LengthMs() == 0) return;
    // The last position is one millisecond before the end: in a song of 180000 ms, a request for
    // 180000 becomes 179999.
    ms = std::min(ms, transport_->LengthMs() - 1);
    // Seeking while stopped starts the performance at that position.
    if (!playing_) {
        StartPerformance(ms);
        return;
    }
    {
        // The inner block ends the wait cursor before the new segment is drawn.
        WaitCursor busy(GetHandle());
        if (!transport_->Seek(ms)) {
            ShowErrorText(transport_->ErrorText());
            Stop();
            return;
        }
    }
    ShowSegmentAt(ms);
    if (positionBar_) positionBar_->SetPosition(ms);
}

void CToviMainWnd::SeekBy(int64_t deltaMs) {
    if (!playing_) return;
    // Signed 64-bit arithmetic lets the sum go below zero before it is limited: at 3000 ms, a step
    // of -5000 gives -2000 and then 0. Unlike SeekTo, this does nothing while stopped.
    const int64_t target = std::max<int64_t>(0, int64_t{GetPlayTime()} + deltaMs);
    SeekTo(static_cast<uint32_t>(std::min<int64_t>(target, GetSongLengthMs())));
}

void CToviMainWnd::ShowSegmentAt(uint32_t ms) {
    const CEchoVocalGenerator* voice = song_ ? song_->GetVocalGenerator() : nullptr;
    if (!voice) return;
    const CSegmentInfoArray& segments = voice->GetSegments();
    // The picture index steps as the timer would have stepped it.
    imageIndex_ = 0;
    // The first segment that ends at or after the time is the current one, which relies on end
    // times rising. With ends of 1000, 2500 and 4000, time 2500 picks index 1 and 2501 picks index
    // 2. Past the last end, the target stays at the count and no segment is current.
    int target = segments.GetCount();
    for (int i = 0; i < segments.GetCount(); ++i) {
        const CSegmentInfo* segment = segments.GetAt(i);
        if (segment->endMs >= static_cast<int64_t>(ms)) {
            target = i;
            break;
        }
        // Each phrase passed moves one picture on and wraps: with three pictures 0, 1, 2, 0.
        // Another kind of segment sets -1, so the next phrase passed steps to 0.
        if (segment->kind == kSegmentPhrase) {
            if (images_ && ++imageIndex_ >= images_->GetCount()) imageIndex_ = 0;
        } else {
            imageIndex_ = -1;
        }
    }
    segmentIndex_ = target;
    SetCurrentSegment(target < segments.GetCount() ? segments.GetAt(target) : nullptr);
    RefreshScreen(true);
}

// An end-of-play notice counts only for the stream now playing: one for serial 4 is stale once
// StreamSerial() gives 5. While paused, every such notice is stale.
bool CToviMainWnd::IsStaleEndOfPlay(uintptr_t stream) {
    if (!transport_ || !wave_) return false;
    return transport_->IsPaused() || stream != wave_->StreamSerial();
}

bool CToviMainWnd::SetPerformance(const PerformanceOptions& performance) {
    if (!song_ || playing_ || CheckPerformanceOptions(performance)) {
        // The user's click has already moved the radio mark, so a refusal must put it back on the
        // options in force.
        UpdateTransportControls();
        return false;
    }
    if (performance == performance_) return true;
    WaitCursor busy(GetHandle());
    // The song is loaded again into a separate object with the new options set before Load. If
    // that fails, song_, performance_ and the transport are untouched and the old song can still
    // be played.
    auto song = std::make_unique<CUSongDataX>(engine_);
    song->SetPerformance(performance);
    const CToviEnv& env = ToviEnv();
    if (!song->Load(songPath_, true,
                    {env.GetMusicPath(), env.GetDigestSalt(), env.IsVoiceReverbEnabled()})) {
        const unsigned id = song->GetResultCode() == static_cast<int32_t>(0x80000002)
                                ? kStrCannotWrite
                                : kStrCannotRead;
        ShowErrorText(FormatWithPath(LoadAppString(id), songPath_) + "\n" +
                      SongLoadReason(songPath_, song->GetResultCode(), song->GetLoadError(),
                                     env.GetDigestSalt()));
        UpdateTransportControls();
        return false;
    }
    // The MIDI thread plays the pass score, which the next start fills from
    // the new accompaniment: the thread and its instruments stay.
    CEchoVocalGenerator* voice = song->GetVocalGenerator();
    // The transport is switched over while the old song still exists, and the current segment is
    // dropped next, because the assignment to song_ destroys the old song and its segments. A song
    // without a voice gets length 0, which makes SeekTo do nothing.
    transport_->SetSong(voice, song->GetAccompanimentScore(),
                        voice ? PerformanceLengthMs(*voice) : 0);
    SetCurrentSegment(nullptr);
    song_ = std::move(song);
    performance_ = performance;
    if (positionBar_) positionBar_->SetLength(transport_->LengthMs());
    UpdateControls();
    return true;
}

void CToviMainWnd::SetGuideVoice(bool on) {
    // Without a transport the choice is not kept, and the update below sets the tick back to on.
    if (transport_) transport_->SetGuideVoice(on);
    UpdateTransportControls();
}

bool CToviMainWnd::IsGuideVoiceOn() const {
    return !transport_ || transport_->IsGuideVoiceOn();
}

void CToviMainWnd::PlayOrPause() {
    if (!playing_)
        Play();
    else
        Pause();
}

}  // namespace tovi
