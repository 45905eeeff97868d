// Every modal interaction of the viewer (message boxes and dialogs) passes
// here first, so that scripted runs and tests can answer them without a
// user. Main-loop thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// GTK's own declaration, repeated to keep its headers out of this one.
// NOLINTNEXTLINE(bugprone-reserved-identifier,modernize-use-using)
typedef struct _GtkWidget GtkWidget;

namespace tovi {

class Dialog;

struct ModalRequest {
    std::string text;  // message boxes: the message
    std::string caption;
    uint32_t type = 0;         // message boxes: MB_* flags
    Dialog* dialog = nullptr;  // dialogs: the dialog, which the hook may change (e.g. tick a box)
};

// Returns the answer (IDOK, IDYES, ...) or -1 to let the user answer.
using ModalHook = std::function<int(const ModalRequest&)>;

void SetModalHook(ModalHook hook);
int AskModalHook(const ModalRequest& request);

// Runs a GTK dialog's own loop (gtk_dialog_run), ended early by
// EndModalDialogs: the program is ending and no dialog may hold it.
int RunModalDialog(GtkWidget* dialog);
// Answers every running dialog as if its window were closed, and every later
// one at once, until AllowModalDialogs.
void EndModalDialogs();
void AllowModalDialogs();

}  // namespace tovi
