/*
 * Derives the accompaniment's time from the voice stream's played position plus a fixed offset, in
 * milliseconds or microseconds.
 */
#include "playback/play_midi_time.h"

#include "playback/wave_out_thread.h"

namespace tovi {

int64_t CToviMidiTime::GetTime() {
    const auto positionMs = thread_.GetOpenPosition();
    if (!positionMs) return 0;
    return static_cast<int64_t>(*positionMs) + avOffsetMs_;
}

std::optional<int64_t> CToviMidiTime::GetTimeUs() {
    const auto positionUs = thread_.GetOpenPositionUs();
    if (!positionUs) return std::nullopt;
    // Widened before multiplying: an offset of 3000000 ms would overflow a 32-bit int.
    return *positionUs + int64_t{avOffsetMs_} * 1000;
}

}  // namespace tovi
