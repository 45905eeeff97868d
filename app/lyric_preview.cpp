#include "app/lyric_preview.h"

#include "app/layout.h"
#include "voice/segment_info.h"

namespace tovi {
namespace {

// The first segment from `from` on that has words to show, or null.
const CSegmentInfo* NextLine(const CSegmentInfoArray& segments, int from) {
    for (int i = from; i < segments.GetCount(); ++i) {
        const CSegmentInfo* s = segments.GetAt(i);
        if (s->kind == kSegmentPhrase && !s->text.empty()) return s;
    }
    return nullptr;
}

}  // namespace

int BeatMs(int quarterNotesPerMinute) {
    return quarterNotesPerMinute > 0 ? 60000 / quarterNotesPerMinute : 0;
}

LyricCue CueLyrics(const CSegmentInfoArray& segments, int index, int nowMs, int beatMs,
                   bool bigScreen) {
    LyricCue cue;
    if (index < 0 || index >= segments.GetCount()) return cue;
    const CSegmentInfo* current = segments.GetAt(index);
    cue.text = current->text;
    if (!cue.text.empty())
        cue.percent = LyricPercent(nowMs, current->displayStartMs, current->displayEndMs);
    if (!bigScreen) return cue;

    // The line whose entry is counted down: the one that follows words'
    // absence, until it is due.
    const CSegmentInfo* due = nullptr;
    if (current->text.empty()) {
        const CSegmentInfo* next = NextLine(segments, index + 1);
        if (!next) return cue;  // the ending: nothing more to sing
        cue.text = next->text;
        cue.percent = 0;
        due = next;
    } else {
        if (const CSegmentInfo* next = NextLine(segments, index + 1)) cue.previewText = next->text;
        if (index == 0 || segments.GetAt(index - 1)->text.empty()) due = current;
    }
    if (due && beatMs > 0 && nowMs < due->displayStartMs) {
        const int beats = (due->displayStartMs - nowMs + beatMs - 1) / beatMs;
        if (beats <= kCountdownBeats) cue.countdownBeats = beats;
    }
    return cue;
}

}  // namespace tovi
