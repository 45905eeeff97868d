// Songs as the player assembles them from a built music folder: whether the
// vocal score gives every sung mora its marker, and the songs the kit check
// composes to find out for every way a verse can open.
#pragma once

#include <string>
#include <vector>

#include "record/song_record.h"

namespace tovi::kit {

// Builds the song's scores from `musicFolder` (a data folder or its music
// folder) and follows the vocal score phrase by phrase. Empty when every
// mora of the lyrics has its marker; otherwise one line naming the first
// phrase whose melody gives fewer markers than the phrase has morae (a
// melody that starts a bar early at the very start of a verse body loses
// the notes of that bar), or why the scores do not build.
std::string FindUnsungMora(const USongData& record, const std::string& musicFolder);

// How much the counter-lines of the full accompaniment (guitar fills on
// channel 3, shakuhachi or brass on 4, tenor sax on 11) sound over the
// voice: the voice's notes, and how many of them a counter-line note
// overlaps in time. They should answer in the voice's rests.
struct CounterLineOverlap {
    int voiceNotes = 0;
    int overlapped = 0;
    double Share() const { return voiceNotes > 0 ? double(overlapped) / voiceNotes : 0.0; }
};
inline constexpr double kLargestCounterLineShare = 0.20;

// Measured on the song's scores as built from `musicFolder`; `error` says
// why when they do not build.
CounterLineOverlap MeasureCounterLines(const USongData& record, const std::string& musicFolder,
                                       std::string& error);

// What a listener can count in a song as built: morae of the lyrics and
// mora markers of the vocal score, the counter-lines' overlap with the
// voice, and the bass's walk-ups (a note on a bar's last beat moving into
// the next bar's first) and how many of them leap a tritone.
struct SongFigures {
    std::string error;  // why the scores do not build; the figures are 0 then
    int morae = 0, markers = 0;
    CounterLineOverlap counterLines;
    int walkUps = 0, tritoneWalkUps = 0;
};
SongFigures MeasureSong(const USongData& record, const std::string& musicFolder);

// For every template and chord style of the folder, songs of two verses
// whose verses open with each A1 melody in turn, composed and assembled;
// one line per song that leaves a mora without its marker or whose
// counter-lines sound over kLargestCounterLineShare or more of its voice.
std::vector<std::string> CheckComposedSongs(const std::string& musicFolder);

}  // namespace tovi::kit
