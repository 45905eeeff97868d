/*
 * Collects the warnings and errors of FluidSynth and GLib in a short per-thread list until the
 * same thread takes them as one string. InstallDiagnostics must run first, since it hooks the log
 * functions. Each thread then clears its list, works and takes the result; GLib messages join it
 * only while a DiagnosticsCapture lives on that thread.
 */
#include "platform/synth/diagnostics.h"

#include <fluidsynth.h>
#include <glib.h>

#include <deque>
#include <mutex>

namespace tovi::synth {
namespace {

constexpr size_t kKeptMessages = 16;

// A count, not a flag, so the end of a nested capture leaves the outer one running.
thread_local int tCaptureDepth = 0;

std::deque<std::string>& ThreadMessages() {
    thread_local std::deque<std::string> messages;
    return messages;
}

void Keep(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty()) return;
    auto& messages = ThreadMessages();
    // The oldest message makes room: a seventeenth pushes out the first.
    if (messages.size() == kKeptMessages) messages.pop_front();
    messages.push_back(std::move(text));
}

void OnFluidLog(int level, const char* message, void*) {
    // FluidSynth numbers its levels from the most severe upwards, so this keeps panics, errors and
    // warnings.
    if (level <= FLUID_WARN && message != nullptr) Keep(message);
}

// GLib messages are taken only while this thread is inside a load (the
// loader libraries log without a domain of their own); everything else goes
// on to GLib's own handler.
void OnGLibLog(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
    if (tCaptureDepth == 0) {
        g_log_default_handler(domain, level, message, data);
        return;
    }
    if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) &&
        message != nullptr)
        Keep(message);
}

}  // namespace

void InstallDiagnostics() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG}) {
            fluid_set_log_function(level, &OnFluidLog, nullptr);
        }
        const auto levels =
            static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
        g_log_set_handler("libInstPatch", levels, &OnGLibLog, nullptr);
        // The null domain stands for messages logged without one.
        g_log_set_handler(nullptr, levels, &OnGLibLog, nullptr);
    });
}

DiagnosticsCapture::DiagnosticsCapture() {
    ++tCaptureDepth;
}
DiagnosticsCapture::~DiagnosticsCapture() {
    --tCaptureDepth;
}

void ClearDiagnostics() {
    ThreadMessages().clear();
}

std::string TakeDiagnostics() {
    std::string joined;
    for (const std::string& m : ThreadMessages()) {
        if (!joined.empty()) joined += "; ";
        joined += m;
    }
    ThreadMessages().clear();
    return joined;
}

}  // namespace tovi::synth
