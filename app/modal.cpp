/*
 * Keeps one process-wide hook, a list of the dialogs now in their own loops and an ending flag.
 * RunModalDialog lists a dialog while it runs; EndModalDialogs sets the flag before it answers the
 * listed ones, so a dialog started meanwhile returns at once.
 */
#include "app/modal.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

namespace tovi {
namespace {
ModalHook& Hook() {
    static ModalHook hook;
    return hook;
}

std::vector<GtkWidget*>& Running() {
    static std::vector<GtkWidget*> running;
    return running;
}

bool gEnding = false;
}  // namespace

void SetModalHook(ModalHook hook) {
    Hook() = std::move(hook);
}

int AskModalHook(const ModalRequest& request) {
    return Hook() ? Hook()(request) : -1;
}

int RunModalDialog(GtkWidget* dialog) {
    if (gEnding) return GTK_RESPONSE_DELETE_EVENT;
    Running().push_back(dialog);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    auto& running = Running();
    running.erase(std::remove(running.begin(), running.end(), dialog), running.end());
    return response;
}

void EndModalDialogs() {
    gEnding = true;
    // Walks a copy, because a dialog leaves Running() when its run returns.
    for (GtkWidget* dialog : std::vector<GtkWidget*>(Running()))
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
}

void AllowModalDialogs() {
    gEnding = false;
}

}  // namespace tovi
