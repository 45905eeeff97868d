/*
 * Runs a dialog from building its widgets to returning its result. DoModal creates the window,
 * lets the subclass fill it, obtains an answer and passes it to OnOK or OnCancel, which set the
 * result.
 */
#include "app/dialog.h"

#include "app/interface_language.h"
#include "app/messages.h"
#include "app/modal.h"
#include "app/window.h"

namespace tovi {

GtkWidget* Dialog::GetItem(int id) const {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
}

int Dialog::DoModal(Window* parent) {
    result_ = IDCANCEL;
    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), GetCaption().c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    if (parent && parent->GetHandle())
        gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(parent->GetHandle()));
    GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog), Tr("OK"), GTK_RESPONSE_OK);
    AddItem(IDOK, ok);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    BuildControls(gtk_dialog_get_content_area(GTK_DIALOG(dialog)));
    OnInitDialog();
    gtk_widget_show_all(dialog);
    gtk_widget_grab_focus(ok);

    // A negative answer from the hook means that the real dialog is run; any other answer replaces
    // the run.
    int answer = AskModalHook({{}, GetCaption(), 0, this});
    if (answer < 0) answer = RunModalDialog(dialog) == GTK_RESPONSE_OK ? IDOK : IDCANCEL;
    if (answer == IDOK)
        OnOK();
    else
        OnCancel();
    // Destroyed only after OnOK or OnCancel, which may still read the controls. The item pointers
    // die with the window, so they are cleared.
    gtk_widget_destroy(dialog);
    items_.clear();
    return result_;
}

}  // namespace tovi
