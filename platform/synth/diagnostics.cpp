#include "platform/synth/diagnostics.h"

#include <fluidsynth.h>
#include <glib.h>

#include <deque>
#include <mutex>

namespace tovi::synth {
namespace {

constexpr size_t kKeptMessages = 16;

std::deque<std::string>& ThreadMessages() {
  thread_local std::deque<std::string> messages;
  return messages;
}

void Keep(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return;
  auto& messages = ThreadMessages();
  if (messages.size() == kKeptMessages) messages.pop_front();
  messages.push_back(std::move(text));
}

void OnFluidLog(int level, const char* message, void*) {
  if (level <= FLUID_WARN && message != nullptr) Keep(message);
}

void OnGLibLog(const gchar*, GLogLevelFlags level, const gchar* message, gpointer) {
  if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) && message != nullptr) Keep(message);
}

}  // namespace

void InstallDiagnostics() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG}) {
      fluid_set_log_function(level, &OnFluidLog, nullptr);
    }
    g_log_set_handler("libInstPatch", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL),
                      &OnGLibLog, nullptr);
  });
}

void ClearDiagnostics() { ThreadMessages().clear(); }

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
