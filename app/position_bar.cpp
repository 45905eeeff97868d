/*
 * Shows a song's time on a GTK scale between two labels and turns the user's moves of the slider
 * into seek calls. A timer polls the tracked source and passes its value to SetPosition, which
 * leaves the slider alone during a drag. A press starts a drag, OnChangeValue records where it
 * goes and the release commits the last point; a change outside a drag commits at once. SetLength
 * has to come before Track or SetPosition, since it goes back to 0 and positions are cut to the
 * length.
 */
#include "app/position_bar.h"

#include <cstdio>

namespace tovi {

// Minutes run on past the hour: 3723000 ms is 3723 s, shown as "62:03".
std::string ClockText(uint32_t ms) {
    const uint32_t seconds = ms / 1000;
    char text[16];
    std::snprintf(text, sizeof text, "%u:%02u", seconds / 60, seconds % 60);
    return text;
}

PositionBar::PositionBar() {
    row_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    // Takes over the floating reference, so the row lives until the destructor's unref even if its
    // container goes first.
    g_object_ref_sink(row_);
    gtk_container_set_border_width(GTK_CONTAINER(row_), 4);
    elapsed_ = gtk_label_new("0:00");
    length_ = gtk_label_new("0:00");
    // Digits of one width keep the bar still while the time runs.
    for (GtkWidget* label : {elapsed_, length_}) {
        PangoAttrList* attributes = pango_attr_list_new();
        pango_attr_list_insert(attributes, pango_attr_font_features_new("tnum"));
        gtk_label_set_attributes(GTK_LABEL(label), attributes);
        pango_attr_list_unref(attributes);
        gtk_label_set_width_chars(GTK_LABEL(label), 5);
    }
    scale_ = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 1, 1000);
    gtk_scale_set_draw_value(GTK_SCALE(scale_), FALSE);
    gtk_widget_set_can_focus(scale_, FALSE);
    gtk_widget_set_hexpand(scale_, TRUE);
    gtk_widget_set_sensitive(scale_, FALSE);
    gtk_box_pack_start(GTK_BOX(row_), elapsed_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row_), scale_, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row_), length_, FALSE, FALSE, 0);
    g_signal_connect(scale_, "change-value", G_CALLBACK(OnChangeValue), this);
    g_signal_connect(scale_, "button-press-event", G_CALLBACK(OnButtonPress), this);
    g_signal_connect(scale_, "button-release-event", G_CALLBACK(OnButtonRelease), this);
}

PositionBar::~PositionBar() {
    Untrack();
    // The scale can outlive this object while a container holds the row, and its handlers carry
    // this pointer.
    g_signal_handlers_disconnect_by_data(scale_, this);
    g_object_unref(row_);
}

void PositionBar::SetLength(uint32_t ms) {
    lengthMs_ = ms;
    setting_ = true;
    gtk_range_set_range(GTK_RANGE(scale_), 0, ms > 0 ? ms : 1);
    setting_ = false;
    gtk_widget_set_sensitive(scale_, ms > 0);
    gtk_label_set_text(GTK_LABEL(length_), LengthText().c_str());
    // Drops a drag begun on the earlier song: its release then seeks nothing, and the reset to 0
    // is shown.
    dragging_ = false;
    SetPosition(0);
}

void PositionBar::SetPosition(uint32_t ms) {
    // With a length of 60000, 61000 becomes 60000; with no length every position becomes 0.
    positionMs_ = ms > lengthMs_ ? lengthMs_ : ms;
    if (!dragging_) Show(positionMs_);
}

void PositionBar::Show(uint32_t ms) {
    setting_ = true;
    gtk_range_set_value(GTK_RANGE(scale_), ms);
    setting_ = false;
    gtk_label_set_text(GTK_LABEL(elapsed_), ClockText(ms).c_str());
}

std::string PositionBar::ElapsedText() const {
    return gtk_label_get_text(GTK_LABEL(elapsed_));
}

std::string PositionBar::LengthText() const {
    return ClockText(lengthMs_);
}

void PositionBar::Track(PositionSource source) {
    Untrack();
    source_ = std::move(source);
    // Shows the first value without waiting a period. The source is called unchecked here, so it
    // must not be empty.
    SetPosition(source_());
    timer_ = g_timeout_add(kRefreshPeriodMs, OnTick, this);
}

void PositionBar::Untrack() {
    if (timer_) g_source_remove(timer_);
    // A zero id makes a second Untrack harmless, as the destructor may follow an earlier one.
    timer_ = 0;
    source_ = nullptr;
}

gboolean PositionBar::OnTick(gpointer self) {
    auto* bar = static_cast<PositionBar*>(self);
    if (bar->source_) bar->SetPosition(bar->source_());
    return G_SOURCE_CONTINUE;
}

void PositionBar::Commit(uint32_t ms) {
    positionMs_ = ms;
    Show(ms);
    if (onSeek_) onSeek_(ms);
}

gboolean PositionBar::OnChangeValue(GtkRange*, GtkScrollType, double value, gpointer self) {
    auto* bar = static_cast<PositionBar*>(self);
    if (bar->setting_ || bar->lengthMs_ == 0) return FALSE;
    // GTK may report a value beyond the range's ends, and casting a negative double to unsigned is
    // undefined.
    const double clamped = value < 0 ? 0 : value > bar->lengthMs_ ? bar->lengthMs_ : value;
    const auto ms = static_cast<uint32_t>(clamped);
    if (bar->dragging_) {
        // Seen, not yet sought: the button's release decides.
        bar->dragMs_ = ms;
        bar->dragMoved_ = true;
        gtk_label_set_text(GTK_LABEL(bar->elapsed_), ClockText(ms).c_str());
        return FALSE;
    }
    bar->Commit(ms);
    // Commit has already placed the slider, so GTK's own handling is stopped; during a drag FALSE
    // lets GTK move it.
    return TRUE;
}

gboolean PositionBar::OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* bar = static_cast<PositionBar*>(self);
    if (event->type == GDK_BUTTON_PRESS && bar->lengthMs_ > 0) {
        bar->dragging_ = true;
        bar->dragMoved_ = false;
    }
    return FALSE;  // the scale itself moves the slider
}

gboolean PositionBar::OnButtonRelease(GtkWidget*, GdkEventButton*, gpointer self) {
    auto* bar = static_cast<PositionBar*>(self);
    if (!bar->dragging_) return FALSE;
    bar->dragging_ = false;
    // A press that moved nothing has no valid dragMs_, so it seeks nowhere.
    if (bar->dragMoved_) bar->Commit(bar->dragMs_);
    return FALSE;
}

}  // namespace tovi
