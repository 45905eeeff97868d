/*
 * Turns a backend name such as "null:4" into a backend object. The text before the first colon
 * picks a row of a constant table, and the rest goes to that row's make function, which checks it
 * and calls the constructor. Choosing the name is a separate step, in which the environment
 * outranks the setting.
 */
#include "platform/audio/backends.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace tovi::audio {
namespace {

constexpr unsigned kMaxNullSpeed = 16;

struct BackendEntry {
    std::string_view kind;
    Result<std::unique_ptr<OutputBackend>> (*make)(std::string_view argument,
                                                   const NoteCallback& note);
};

// In order of preference.
constexpr BackendEntry kBackends[] = {
    {"alsa",
     [](std::string_view device,
        const NoteCallback& note) -> Result<std::unique_ptr<OutputBackend>> {
         return MakeAlsaBackend(device.empty() ? "default" : std::string(device), note);
     }},
    {"null",
     [](std::string_view argument, const NoteCallback&) -> Result<std::unique_ptr<OutputBackend>> {
         if (argument.empty()) return MakeNullBackend();
         unsigned speed = 0;
         const auto [end, ec] =
             std::from_chars(argument.data(), argument.data() + argument.size(), speed);
         // The whole argument must be a number: "2x" stops short of the end, and a value too large
         // for unsigned sets ec.
         if (ec != std::errc() || end != argument.data() + argument.size() || speed < 1 ||
             speed > kMaxNullSpeed)
             return Error{"the null audio backend takes a speed from 1 to 16: null:N"};
         return MakeNullBackend(speed);
     }},
    {"wav",
     [](std::string_view folder, const NoteCallback&) -> Result<std::unique_ptr<OutputBackend>> {
         if (folder.empty()) return Error{"the wav audio backend needs a folder: wav:DIR"};
         return MakeWavBackend(std::string(folder));
     }},
};

}  // namespace

std::string ResolveBackendName(std::string_view setting) {
    // An empty variable counts as unset.
    const char* env = std::getenv("TOVILANE_AUDIO");
    if (env != nullptr && *env != '\0') return env;
    if (!setting.empty()) return std::string(setting);
    return "alsa";
}

Result<std::unique_ptr<OutputBackend>> CreateBackend(std::string_view name, NoteCallback note) {
    if (!note) {
        note = [](const std::string& text) {
            std::fprintf(stderr, "tovilane: %s\n", text.c_str());
        };
    }
    // Only the first colon splits, so "alsa:hw:0,0" passes "hw:0,0" on. Without a colon, substr
    // takes the whole name and the argument is empty.
    const size_t colon = name.find(':');
    const std::string_view kind = name.substr(0, colon);
    const std::string_view argument =
        colon == std::string_view::npos ? std::string_view{} : name.substr(colon + 1);
    for (const BackendEntry& entry : kBackends) {
        if (entry.kind == kind) return entry.make(argument, note);
    }
    return Error{"unknown audio backend \"" + std::string(name) + "\" (alsa, null or wav:DIR)"};
}

}  // namespace tovi::audio
