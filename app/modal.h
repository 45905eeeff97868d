// Every modal interaction of the viewer (message boxes and dialogs) passes
// here first, so that scripted runs and tests can answer them without a
// user. Main-loop thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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

}  // namespace tovi
