// The table of wave output backends and the choice among them.
//
//   alsa      libasound, PCM device "default" (or "alsa:DEVICE"); when no
//             device opens, streams fall back to null with a note
//   null      paced in real time, the samples discarded; "null:N" plays N
//             (2..16) times as fast, for checks that need a whole song
//   wav:DIR   paced like null; each stream is written to its own file in
//             DIR, voice-N.wav or synth-N.wav (N counts from 1 per role in
//             this process), which appears when the stream closes
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/audio/output.h"

namespace tovi::audio {

// Receives notes a user should see (the fallback from alsa to null).
using NoteCallback = std::function<void(const std::string& note)>;

// The backend name in force: the environment variable TOVILANE_AUDIO when
// set and not empty, else the "AudioBackend" setting the caller passes, else
// "alsa".
std::string ResolveBackendName(std::string_view setting);

// Creates the backend a name selects. Unknown names and a "wav:" without a
// folder are errors. Without a note callback, notes go to stderr.
Result<std::unique_ptr<OutputBackend>> CreateBackend(std::string_view name,
                                                     NoteCallback note = nullptr);

// Backend constructors, one file each.
std::unique_ptr<OutputBackend> MakeNullBackend(unsigned speed = 1);
Result<std::unique_ptr<OutputBackend>> MakeWavBackend(const std::string& folder);
std::unique_ptr<OutputBackend> MakeAlsaBackend(const std::string& device, NoteCallback note);

}  // namespace tovi::audio
