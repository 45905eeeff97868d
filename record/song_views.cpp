/*
 * Derives verses, shapes, lyric codes, times and instrument paths from a song record. No function
 * keeps state or depends on an earlier call, so they can be used in any order. GetLyricCodes adds
 * to the string it is given; the others return new values.
 */
#include "record/song_views.h"

#include <algorithm>

#include "lyrics/lyric_codes.h"
#include "record/instrument_table.h"
#include "record/performance_options.h"
#include "record/record_check.h"

namespace tovi {

int UsedPhraseCount(const USongData& record) {
    return std::clamp(static_cast<int>(record.phraseCount), 0, kMaxPhraseCount);
}

std::optional<VerseLayout> GetVerseLayout(const USongData& record) {
    const int count = record.phraseCount;
    if (!IsValidPhraseCount(count)) return std::nullopt;
    // 12 and 24 divide by 12, which leaves 10 and 20 for verses of ten. Without the check above, a
    // count of 0 would pass as 12 phrases in 0 verses.
    const int perVerse = count % 12 == 0 ? 12 : 10;
    return VerseLayout{perVerse, count / perVerse};
}

std::string PhraseShapeToken(const UPhraseData& phrase) {
    if (phrase.firstMoraCount == 5) return "5";
    return std::to_string(phrase.firstMoraCount) + "/" + std::to_string(phrase.secondMoraCount);
}

std::vector<std::string> GetPhraseShapes(const USongData& record, int count) {
    if (count == -1) count = record.phraseCount;
    // Chosen before the clamp, so a count of 30 reads 24 phrases but keeps them in one text. With
    // 20, phrases 0..9 go out at the cut and 10..19 after the loop.
    const int cutAfter = count == 20 ? 9 : count == 24 ? 11 : -1;
    count = std::clamp(count, 0, kMaxPhraseCount);
    std::vector<std::string> texts;
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += PhraseShapeToken(record.phrases[i]);
        text += ' ';
        if (i == cutAfter) texts.push_back(std::move(text)), text.clear();
    }
    if (!text.empty()) texts.push_back(std::move(text));
    return texts;
}

void GetLyricCodes(const USongData& record, std::string& codes) {
    const int count = UsedPhraseCount(record);
    for (int i = 0; i < count; ++i) {
        const UPhraseData& phrase = record.phrases[i];
        codes += PhraseLyricCodes(FieldText(phrase.lyric), phrase.extensionCount,
                                  phrase.firstMoraCount, phrase.secondMoraCount);
    }
}

int GetLeadInTime(const USongData& record, int tempoPercent) {
    const int tempo = PerformedTempo(record.tempo, tempoPercent);
    // Four 4/4 bars are 16 quarters, times 3600 sixtieths of a second per minute: 57600. A
    // performed tempo of 120 gives 480, or 8 seconds.
    return tempo > 0 ? 57600 / tempo : 0;
}

int GetEndingTime(const USongData& record, int tempoPercent) {
    const int tempo = PerformedTempo(record.tempo, tempoPercent);
    // 14400 stands for 4 quarters and 72000 for 20, so a performed tempo of 120 gives 120 or 600
    // (2 or 10 seconds).
    return tempo > 0 ? (record.guitarOnly ? 14400 : 72000) / tempo : 0;
}

std::vector<std::string> GetInstrumentFiles(const USongData& record, const std::string& folder) {
    std::vector<std::string> paths;
    for (const uint8_t number : record.instrumentSet) {
        const char* name = InstrumentFileName(number);
        // Skipped numbers leave no gap, so an index in the result need not match the one in
        // instrumentSet.
        if (!name) continue;
        std::string path = folder;
        if (!path.empty() && path.back() != '/') path += '/';
        paths.push_back(path + name);
    }
    return paths;
}

}  // namespace tovi
