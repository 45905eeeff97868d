// What the vocal generator reads from the song. The song object implements
// it, so the voice never depends on the song object itself.
#pragma once

#include <string>

namespace tovi {

class CMIDIData;

struct VocalPhrase {
    std::string displayText;  // Shift-JIS, as stored in the record
    int firstMoraCount = 0;
    int secondMoraCount = 0;
};

class VocalSongSource {
  public:
    virtual ~VocalSongSource() = default;
    // Appends the lyric code string (three characters per mora).
    virtual void GetLyricCodes(std::string& codes) const = 0;
    virtual const CMIDIData* GetVocalScore() const = 0;
    virtual bool GetVerseLayout(int& phrasesPerVerse, int& verseCount) const = 0;
    virtual int GetLeadInTime() const = 0;  // 1/60 s
    virtual int GetEndingTime() const = 0;  // 1/60 s
    // Phrase records 0..23; an index outside them gives an empty phrase.
    virtual VocalPhrase GetPhrase(int index) const = 0;
};

}  // namespace tovi
