// Key and tempo for one performance: they change what is played, never the
// song file. The song load applies them to its scores and voice; the file
// stage reads and writes the record as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tovi {

inline constexpr int kMinKeySemitones = -6;
inline constexpr int kMaxKeySemitones = 6;
inline constexpr int kMinTempoPercent = 80;
inline constexpr int kMaxTempoPercent = 120;

struct PerformanceOptions {
    int keySemitones = 0;    // added to the song's own key, for accompaniment and voice alike
    int tempoPercent = 100;  // of the song's own tempo

    bool operator==(const PerformanceOptions&) const = default;
};

// The first value outside its range, as a message naming the range; none when both fit.
inline std::optional<std::string> CheckPerformanceOptions(const PerformanceOptions& options) {
    if (options.keySemitones < kMinKeySemitones || options.keySemitones > kMaxKeySemitones)
        return "key " + std::to_string(options.keySemitones) + " is outside -6..+6 semitones";
    if (options.tempoPercent < kMinTempoPercent || options.tempoPercent > kMaxTempoPercent)
        return "tempo " + std::to_string(options.tempoPercent) + " % is outside 80..120 %";
    return std::nullopt;
}

// The tempo, in quarter notes per minute, that `quarterNotesPerMinute`
// plays at `percent`: rounded to a whole tempo, because the voice times its
// notes by whole tempos and the accompaniment must keep step with it. The
// song's tempo field cannot hold 120 % of its fastest tempos, so the result
// is never stored in a record. 0 for a non-positive tempo.
inline int PerformedTempo(int quarterNotesPerMinute, int percent) {
    if (quarterNotesPerMinute <= 0 || percent <= 0) return 0;
    return (quarterNotesPerMinute * percent + 50) / 100;
}

}  // namespace tovi
