#include "app/modal.h"

namespace tovi {
namespace {
ModalHook& Hook() {
    static ModalHook hook;
    return hook;
}
}  // namespace

void SetModalHook(ModalHook hook) {
    Hook() = std::move(hook);
}

int AskModalHook(const ModalRequest& request) {
    return Hook() ? Hook()(request) : -1;
}

}  // namespace tovi
