/*
 * Turns a song file into scores and a singing voice, then answers questions about them. Load feeds
 * each stage from the one before: the file fills record_, a copy of it with performance_ goes into
 * scores_, and the vocal generator then reads this object back through VocalSongSource. Score and
 * track getters give null while there are no scores, and the play list count is 0. The other
 * queries hand record_ to free functions of the same name.
 */
#include "song/song_object.h"

#include <cstring>

#include "foundation/result.h"
#include "record/record_check.h"
#include "record/song_file.h"
#include "record/song_views.h"

namespace tovi {

CUSongDataX::CUSongDataX(VoiceEngine* engine) : engine_(engine), record_(MakeEmptySongRecord()) {}

CUSongDataX::~CUSongDataX() {
    // The generator goes first: it reads the song while it exists.
    generator_.reset();
}

// The result is false every time, so a failing step in Load can store its message and leave in one
// statement.
bool CUSongDataX::Fail(std::string message) {
    loadError_ = std::move(message);
    return false;
}

bool CUSongDataX::Load(const std::string& path, bool failOnWriteError,
                       const SongSettings& settings) {
    loadError_.clear();
    // Checked before the file is touched, because reading a song can also write it back: a bad key
    // or tempo leaves the file as it was.
    if (auto problem = CheckPerformanceOptions(performance_))
        return Fail("performance: " + *problem);
    if (!ReadSongFile(path, settings.digestSalt, failOnWriteError, record_, resultCode_)) {
        return Fail(resultCode_ == kResultOpenFailed
                        ? "file: the blanked song could not be written back"
                        : "file: unreadable, not a song file, or its digest differs");
    }
    if (auto problem = CheckSongRecord(record_)) return Fail("file: " + *problem);

    // The scores of an earlier Load are destroyed here, so track, play list and score pointers
    // taken from them are dead afterwards.
    scores_ = std::make_unique<CSongScores>(record_, performance_);
    const Status status = scores_->Build(settings.musicFolder);
    if (!status) {
        // Dropping the scores makes the getters answer null instead of handing out half-built
        // tracks; status is a separate object, so its message is still readable below.
        scores_.reset();
        return Fail(status.error().message);
    }

    auto* generator = new CEchoVocalGenerator(engine_, CEchoVocalGenerator::kSongEchoDelayMs);
    generator->SetVoiceFinish({kSongVoiceLevelDb, settings.voiceReverb});
    generator_.reset(generator);
    // Prepare gets its score and lyrics by calling back into this song, so record_ and scores_
    // must be complete by now.
    if (!generator_->Prepare(this)) {
        generator_.reset();
        return Fail("voice: the vocal score and lyrics could not be prepared");
    }
    resultCode_ = kResultOk;
    return true;
}

bool CUSongDataX::GetVerseLayout(int& phrasesPerVerse, int& verseCount) const {
    // The tovi:: is needed: inside the class the member of the same name hides the free function.
    // Without a layout both outputs keep the caller's values.
    const auto layout = tovi::GetVerseLayout(record_);
    if (!layout) return false;
    phrasesPerVerse = layout->phrasesPerVerse;
    verseCount = layout->verseCount;
    return true;
}

CEnkaParam* CUSongDataX::CreateParam() const {
    return new CEnkaParam(record_);
}

CMIDITrack* CUSongDataX::GetIntroTrack() const {
    return scores_ ? scores_->GetIntroTrack() : nullptr;
}
CMIDITrack* CUSongDataX::GetOutroTrack() const {
    return scores_ ? scores_->GetOutroTrack() : nullptr;
}
CMIDITrack* CUSongDataX::GetChordIntroTrack() const {
    return scores_ ? scores_->GetChordIntroTrack() : nullptr;
}
CMIDITrack* CUSongDataX::GetChordOutroTrack() const {
    return scores_ ? scores_->GetChordOutroTrack() : nullptr;
}
CMIDITrack* CUSongDataX::GetSetupTrack() const {
    return scores_ ? scores_->GetSetupTrack() : nullptr;
}
CMIDITrack* CUSongDataX::GetOchTrack() const {
    return scores_ ? scores_->GetOchTrack() : nullptr;
}
int CUSongDataX::GetPlayListCount() const {
    return scores_ ? scores_->GetPlayListCount() : 0;
}
CPlayList* CUSongDataX::GetPlayList(int index) const {
    return scores_ ? scores_->GetPlayList(index) : nullptr;
}

void CUSongDataX::GetLyricCodes(std::string& codes) const {
    tovi::GetLyricCodes(record_, codes);
}

const CMIDIData* CUSongDataX::GetVocalScore() const {
    return scores_ ? scores_->GetVocalScore() : nullptr;
}
CToviMIDIData* CUSongDataX::GetOkeScore() const {
    return scores_ ? scores_->GetOkeScore() : nullptr;
}
CToviMIDIData* CUSongDataX::GetGuitarScore() const {
    return scores_ ? scores_->GetGuitarScore() : nullptr;
}
CToviMIDIData* CUSongDataX::GetAccompanimentScore() const {
    return scores_ ? scores_->GetAccompanimentScore() : nullptr;
}

// Appends, so what the list already holds stays in front. The result is true even when no file was
// added.
bool CUSongDataX::GetInstrumentFiles(const std::string& folder,
                                     std::vector<std::string>& list) const {
    const auto files = tovi::GetInstrumentFiles(record_, folder);
    list.insert(list.end(), files.begin(), files.end());
    return true;
}

int CUSongDataX::GetLeadInTime() const {
    return tovi::GetLeadInTime(record_, performance_.tempoPercent);
}
int CUSongDataX::GetEndingTime() const {
    return tovi::GetEndingTime(record_, performance_.tempoPercent);
}
void CUSongDataX::BlankPersonalData() {
    tovi::BlankPersonalData(record_);
}
bool CUSongDataX::IsPersonalDataBlank() const {
    return tovi::IsPersonalDataBlank(record_);
}

VocalPhrase CUSongDataX::GetPhrase(int index) const {
    VocalPhrase phrase;
    if (index < 0 || index >= kMaxPhraseCount) return phrase;
    const UPhraseData& data = record_.phrases[index];
    // An own string, so the phrase does not point into record_.
    phrase.displayText = std::string(FieldText(data.displayText));
    phrase.firstMoraCount = data.firstMoraCount;
    phrase.secondMoraCount = data.secondMoraCount;
    return phrase;
}

}  // namespace tovi
