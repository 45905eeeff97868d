#include "record/record_check.h"

#include <cstring>

namespace tovi {

bool IsValidPhraseCount(int phraseCount) {
    return phraseCount == 10 || phraseCount == 12 || phraseCount == 20 || phraseCount == 24;
}

std::optional<std::string> CheckSongRecord(const USongData& record) {
    // Lead-in and ending times divide by the tempo.
    if (record.tempo <= 0) return "tempo " + std::to_string(record.tempo) + " is outside 1..127";
    // Verses are 10 or 12 phrases and the record holds no more than 24.
    if (!IsValidPhraseCount(record.phraseCount))
        return "phrase count " + std::to_string(record.phraseCount) + " is not 10, 12, 20 or 24";
    for (int i = 0; i < record.phraseCount; ++i) {
        const UPhraseData& phrase = record.phrases[i];
        // Mora counts size the phrase's notes and index the song's moras.
        if (phrase.firstMoraCount < 0 || phrase.secondMoraCount < 0)
            return "phrase " + std::to_string(i + 1) + " has a negative mora count";
        // The lyric conversion reads the lyric up to its terminator.
        if (!std::memchr(phrase.lyric, 0, sizeof phrase.lyric))
            return "the lyric of phrase " + std::to_string(i + 1) + " is not terminated";
    }
    return std::nullopt;
}

}  // namespace tovi
