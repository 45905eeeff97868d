// The views the rest of the program takes of a song record: verses,
// phrase shapes, lyric codes, timing and instrument files.
//
// Every function reads only the record. They tolerate a record that
// CheckSongRecord (song/record_check.h) refused: phrase counts are kept
// within the 24 records and a non-positive tempo yields no time, so nothing
// here divides by zero or reads past the record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "record/song_record.h"

namespace tovi {

struct VerseLayout {
    int phrasesPerVerse;  // 10 or 12
    int verseCount;       // 1 or 2
};

// 12 phrases per verse when `phraseCount` is a multiple of 12, else 10 when
// it is a multiple of 10 (24 gives two verses of 12, 20 two of 10). None for
// any count but 10, 12, 20 and 24.
std::optional<VerseLayout> GetVerseLayout(const USongData& record);

// The token of one phrase's shape: "5" when its first mora count is 5,
// otherwise the two counts joined by "/" ("4/3").
std::string PhraseShapeToken(const UPhraseData& phrase);

// One text per verse: the shape tokens of its phrases, each followed by a
// blank. `count` -1 means `phraseCount`; 20 cuts after phrase 9, 24 after
// phrase 11; any other count puts every phrase into one text. Counts are
// kept within 0..24.
std::vector<std::string> GetPhraseShapes(const USongData& record, int count = -1);

// Appends the lyric code string of every used phrase: per phrase its
// converted lyric padded or cut to its mora count (voice/lyric_codes.h).
void GetLyricCodes(const USongData& record, std::string& codes);

// 57600 / tempo, in 1/60 s: the four bars the accompaniment plays before the
// first sung note, at `tempoPercent` of the tempo (PerformedTempo). 0 for a non-positive tempo.
int GetLeadInTime(const USongData& record, int tempoPercent = 100);

// (14400 with guitarOnly set, else 72000) / tempo, in 1/60 s, at
// `tempoPercent` of the tempo. 0 for a non-positive tempo.
int GetEndingTime(const USongData& record, int tempoPercent = 100);

// For each of the 16 instrumentSet bytes that names a collection, in order:
// the folder joined with its file name by one "/".
std::vector<std::string> GetInstrumentFiles(const USongData& record, const std::string& folder);

// The number of used phrases, kept within 0..24.
int UsedPhraseCount(const USongData& record);

}  // namespace tovi
