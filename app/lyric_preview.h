// What the lyric band shows at one moment: the current line with its wipe
// and, on the big screen, the coming line dimmed under it. Before a line
// that follows a stretch without words (the intro, an interlude) the big
// screen shows that line ahead of time and counts down its last beats, so
// a singer knows what comes and when.
#pragma once

#include <string>

namespace tovi {

class CSegmentInfoArray;

// Beats counted down before a line that follows a stretch without words.
inline constexpr int kCountdownBeats = 4;

struct LyricCue {
    std::string text;  // Shift-JIS, as the segments hold it
    int percent = 0;   // the wipe over `text`, 0 to 100
    std::string previewText;
    int countdownBeats = 0;  // beats left before `text` is due; 0 shows none
    bool operator==(const LyricCue&) const = default;
};

// The cue for segment `index` of `segments` at `nowMs` on the voice clock.
// Without `bigScreen` it is the standard display: the segment's own text
// and wipe, nothing more. `beatMs` is one beat of the performed tempo; 0
// shows no countdown.
LyricCue CueLyrics(const CSegmentInfoArray& segments, int index, int nowMs, int beatMs,
                   bool bigScreen);

// One beat in milliseconds at `quarterNotesPerMinute`; 0 for no tempo.
int BeatMs(int quarterNotesPerMinute);

}  // namespace tovi
