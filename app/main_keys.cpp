// The main window's keyboard: play, pause and stop, seeking, the guide
// voice, the volume, the media keys, the buttons' focus; the buttons'
// tooltips; the song in the window title.
#include <gdk/gdkkeysyms.h>

#include <initializer_list>

#include "app/interface_language.h"
#include "app/main_wnd.h"
#include "app/messages.h"
#include "record/sjis.h"

namespace tovi {

std::string SongWindowTitle(std::string_view sjisTitle, const std::string& programName) {
    std::string title = SjisToUtf8Lossy(sjisTitle);
    for (char& c : title)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    const size_t first = title.find_first_not_of(' ');
    if (first == std::string::npos) return programName;
    title = title.substr(first, title.find_last_not_of(' ') - first + 1);
    return title + " - " + programName;
}

bool CToviMainWnd::OnKey(unsigned keyValue, unsigned modifiers) {
    // Control and Alt belong to the menu's accelerators and mnemonics.
    if (modifiers & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) return false;
    // The way out of full screen comes before any other use of Escape.
    if (keyValue == GDK_KEY_Escape && IsFullScreen()) {
        SetFullScreen(false);
        return true;
    }
    switch (keyValue) {
        case GDK_KEY_Tab:
        case GDK_KEY_ISO_Left_Tab:
            MoveFocus(keyValue == GDK_KEY_Tab && !(modifiers & GDK_SHIFT_MASK));
            return true;
        case GDK_KEY_space:
            // A focused button is pressed as a click would; else the song
            // plays, pauses or resumes.
            if (focused_ && focused_->IsEnabled())
                PressButton(*focused_);
            else
                PlayOrPause();
            return true;
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
            if (focused_ && focused_->IsEnabled())
                PressButton(*focused_);
            else
                PlayOrStop();
            return true;
        case GDK_KEY_p:
        case GDK_KEY_P:
            PlayOrStop();
            return true;
        case GDK_KEY_AudioPlay:
        case GDK_KEY_AudioPause:
            PlayOrPause();
            return true;
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left:
            SeekBy(-static_cast<int64_t>(kSeekStepMs));
            return true;
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right:
            SeekBy(kSeekStepMs);
            return true;
        case GDK_KEY_g:
        case GDK_KEY_G:
            SetGuideVoice(!IsGuideVoiceOn());
            return true;
        case GDK_KEY_Escape:
        case GDK_KEY_s:
        case GDK_KEY_S:
        case GDK_KEY_AudioStop:
            if (playing_) Stop();
            return true;
        case GDK_KEY_plus:
        case GDK_KEY_KP_Add:
        case GDK_KEY_AudioRaiseVolume:
            VolumeUp();
            return true;
        case GDK_KEY_minus:
        case GDK_KEY_KP_Subtract:
        case GDK_KEY_AudioLowerVolume:
            VolumeDown();
            return true;
        default:
            return false;
    }
}

void CToviMainWnd::PlayOrStop() {
    if (playing_)
        Stop();
    else
        Play();
}

void CToviMainWnd::PressButton(const BitmapButton& button) {
    WindowProc(WM_COMMAND, static_cast<uintptr_t>(button.GetId()), 0);
}

void CToviMainWnd::MoveFocus(bool forward) {
    // The indicator only shows the level: it takes no focus. A disabled
    // button is passed over, as GTK passes over an insensitive one.
    const BitmapButton* order[] = {&play_, &stop_, &volumeDown_, &volumeUp_};
    constexpr int kCount = 4;
    int at = -1;
    for (int i = 0; i < kCount; ++i)
        if (order[i] == focused_) at = i;
    for (int step = 1; step <= kCount; ++step) {
        const int next =
            forward ? (at + step) % kCount : ((at < 0 ? kCount : at) - step + 2 * kCount) % kCount;
        if (order[next]->IsEnabled()) {
            focused_ = order[next];
            DrawButtons();
            return;
        }
    }
}

void CToviMainWnd::DrawFocus(cairo_t* cr) const {
    if (!focused_) return;
    const Rect& r = focused_->GetRect();
    // Inside the face, where the ring shows against the button's own colour.
    const double inset = r.width >= 48 ? 7.5 : 4.5;
    cairo_save(cr);
    cairo_set_line_width(cr, 1);
    const double dash[] = {2, 2};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, r.x + inset, r.y + inset, r.width - 2 * inset, r.height - 2 * inset);
    cairo_stroke(cr);
    cairo_restore(cr);
}

std::string CToviMainWnd::ButtonTooltip(int x, int y, Rect* area) const {
    const std::pair<const BitmapButton*, const char*> buttons[] = {
        {&play_, "演奏"},
        {&stop_, "停止"},
        {&volumeDown_, "音量を下げる"},
        {&volumeLevel_, "音量"},
        {&volumeUp_, "音量を上げる"},
    };
    for (const auto& [button, text] : buttons)
        if (button->GetRect().Contains(x, y)) {
            if (area) *area = button->GetRect();
            return Tr(text);
        }
    return {};
}

gboolean CToviMainWnd::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
    return static_cast<CToviMainWnd*>(self)->OnKey(event->keyval, event->state);
}

gboolean CToviMainWnd::OnQueryTooltip(GtkWidget*, int canvasX, int canvasY, gboolean,
                                      GtkTooltip* tooltip, gpointer self) {
    const ScreenLayout& layout = static_cast<CToviMainWnd*>(self)->layout_;
    int x = 0, y = 0;
    layout.ToStandard(canvasX, canvasY, x, y);
    Rect area;
    const std::string text = static_cast<CToviMainWnd*>(self)->ButtonTooltip(x, y, &area);
    if (text.empty()) return FALSE;
    area = layout.ToCanvas(layout.ToDevice(area));
    gtk_tooltip_set_text(tooltip, text.c_str());
    const GdkRectangle tipArea = {area.x, area.y, area.width, area.height};
    gtk_tooltip_set_tip_area(tooltip, &tipArea);
    return TRUE;
}

}  // namespace tovi
