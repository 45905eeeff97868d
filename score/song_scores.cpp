/*
 * Assembles a song's scores in three steps that must run in order: the record's indexes pick
 * components from the library manager, which become tracks moved to the song's key; the vocal
 * components are strung into one play list per verse; the generators, given the song itself, then
 * build the two accompaniments and the vocal score. Each step leaves its results in members of
 * CSongScores for the next one. A step that cannot go on returns a ScoreFailure, whose code names
 * the stage.
 */
#include "score/song_scores.h"

#include "record/phrase.h"
#include "record/record_check.h"
#include "record/song_views.h"
#include "score/generators.h"
#include "score/play_parts.h"

namespace tovi {
namespace {

// The row is chordStyle, column 0 the intro and 1 the outro; BuildComponentTracks fills its two
// target tracks in that column order.
constexpr const char* kChordPatterns[3][2] = {
    {"cccc_i", "cccc_o"},
    {"amamamam_i", "amamamam_o"},
    {"m_amamamam_i", "m_amamamam_o"},
};

// A vocal rule longer than this is no melody line; it would only run the
// positions out of range.
constexpr int kMaxVocalBars = 64;

// Words the detail of a failed lookup. A position outside the library gives "no intro with notes
// at position 9: the library holds 5"; a component that is there adds its name and then its load
// error, if it has one. One that loaded but gave no track ends after the name.
std::string Position(const char* what, int position, const AbstractScoreComponentLibrary& library) {
    std::string text = std::string(what) + " at position " + std::to_string(position);
    if (const CScoreComponent* component = library.GetAt(position)) {
        text += " (" + component->GetName() + ")";
        if (!component->GetLoadError().empty())
            text += ": " + component->GetLoadError();
        else if (!component->IsLoaded())
            text += ": does not load";
    } else {
        text += ": the library holds " + std::to_string(library.GetCount());
    }
    return text;
}

}  // namespace

const char* ScoreStageName(ScoreStage stage) {
    switch (stage) {
        case ScoreStage::kNone:
            return "none";
        case ScoreStage::kRecord:
            return "song record";
        case ScoreStage::kLibraries:
            return "libraries";
        case ScoreStage::kTemplate:
            return "template";
        case ScoreStage::kIntro:
            return "intro";
        case ScoreStage::kOutro:
            return "outro";
        case ScoreStage::kChordPattern:
            return "chord pattern";
        case ScoreStage::kSetup:
            return "set-up track";
        case ScoreStage::kPlayLists:
            return "play lists";
        case ScoreStage::kScores:
            return "scores";
    }
    return "?";
}

Error ScoreFailure(ScoreStage stage, std::string detail) {
    Error error = Error::WithCode(static_cast<int32_t>(stage),
                                  std::string(ScoreStageName(stage)) + ": " + detail);
    error.detail = std::move(detail);
    return error;
}

// Undoes the cast in ScoreFailure: a failure in the libraries carries code 2 and comes back as
// kLibraries. The order of the enumerators is therefore part of the error codes.
ScoreStage FailedStage(const Status& status) {
    return status ? ScoreStage::kNone : static_cast<ScoreStage>(status.error().code.value_or(0));
}

const char* const* ChordPatternNames(int chordStyle) {
    return chordStyle >= 0 && chordStyle < 3 ? kChordPatterns[chordStyle] : nullptr;
}

CSongScores::CSongScores(const USongData& record, PerformanceOptions performance)
    : record_(record), performance_(performance) {}

CSongScores::~CSongScores() {
    // Play lists hold the manager too; whichever lets go last deletes it.
    playLists_.DeleteAll();
    manager_.reset();
}

Status CSongScores::Build(const std::string& musicFolder) {
    if (const auto problem = CheckSongRecord(record_))
        return ScoreFailure(ScoreStage::kRecord, *problem);
    if (Status status = BuildComponentTracks(musicFolder); !status) return status;
    if (Status status = BuildPlayLists(); !status) return status;
    return GenerateScores();
}

Status CSongScores::BuildComponentTracks(const std::string& musicFolder) {
    // Tested here as well because this step can be called without Build, and the record's indexes
    // are used from here on.
    if (const auto problem = CheckSongRecord(record_))
        return ScoreFailure(ScoreStage::kRecord, *problem);
    manager_.reset(new CScoreLibraryManager);
    manager_->SetRoot(musicFolder);
    if (!manager_->LoadLibraries(record_.drumSet, record_.chordSet))
        return ScoreFailure(ScoreStage::kLibraries,
                            manager_->GetLoadError() + " (below " + manager_->GetRoot() + ")");

    template_ = manager_->GetTemplate(record_.templateIndex);
    if (!template_)
        return ScoreFailure(ScoreStage::kTemplate, Position("no template", record_.templateIndex,
                                                            manager_->GetTemplateLibrary()));

    const CIntroComponent* intro = manager_->GetIntro(record_.introIndex);
    // A missing component and one without a track both end as a null track and the same failure;
    // Position then tells them apart.
    introTrack_.reset(intro ? intro->CreateTransposedTrack(GetKey()) : nullptr);
    if (!introTrack_)
        return ScoreFailure(ScoreStage::kIntro, Position("no intro with notes", record_.introIndex,
                                                         manager_->GetIntroLibrary()));
    const COutroComponent* outro = manager_->GetOutro(record_.outroIndex);
    outroTrack_.reset(outro ? outro->CreateTransposedTrack(GetKey()) : nullptr);
    if (!outroTrack_)
        return ScoreFailure(ScoreStage::kOutro, Position("no outro with notes", record_.outroIndex,
                                                         manager_->GetOutroLibrary()));

    const char* const* patterns = ChordPatternNames(record_.chordStyle);
    if (!patterns)
        return ScoreFailure(
            ScoreStage::kChordPattern,
            "chord style " + std::to_string(record_.chordStyle) + " is not 0, 1 or 2");
    std::unique_ptr<CMIDITrack>* targets[2] = {&chordIntroTrack_, &chordOutroTrack_};
    for (int i = 0; i < 2; ++i) {
        const CChordComponent* chord = manager_->GetChordByName(patterns[i]);
        if (!chord) {
            std::string detail = std::string("no loadable chord component ") + patterns[i] +
                                 " in chord" + std::to_string(record_.chordSet);
            // GetChordByName returns null both for an unknown name and for a failed load; a
            // component found by name here means the second, and its error is added.
            if (const CScoreComponent* found = manager_->GetChordLibrary().FindByName(patterns[i]))
                detail += ": " + found->GetLoadError();
            return ScoreFailure(ScoreStage::kChordPattern, detail);
        }
        // A pattern without a track plays nothing but is no failure.
        targets[i]->reset(chord->CreateTransposedTrack(GetKey()));
    }

    setupTrack_.reset(CreateSetupTrack());
    if (!setupTrack_) return ScoreFailure(ScoreStage::kSetup, "no tempo to set");
    // Null is accepted here, unlike for the set-up track: a song may have no och layer.
    ochTrack_.reset(CreateOchTrack());
    return Status::Ok();
}

// The tempo event holds microseconds per quarter note: 120 beats a minute give 60000000 / 120 =
// 500000. The test for a tempo of 0 or less also keeps that division from failing.
CMIDITrack* CSongScores::CreateSetupTrack() const {
    const int tempo = PerformedTempo(record_.tempo, performance_.tempoPercent);
    if (tempo <= 0) return nullptr;
    auto* track = new CMIDITrack;
    track->AddEvent(new CSetTempo(0, 60000000 / tempo));
    for (uint8_t channel = 1; channel <= 15; ++channel) {
        track->AddEvent(new CProgramChange(0, channel, channel));
        track->AddEvent(new CControlChange(0, channel, 0, 0));
        track->AddEvent(new CControlChange(0, channel, 32, static_cast<uint8_t>(channel - 1)));
    }
    // Inserting at the front turns the order round once more: events A, B, C are stored as C, B, A
    // and end up as A, B, C.
    track->Reverse();
    return track;
}

CMIDITrack* CSongScores::CreateOchTrack() {
    if (!template_) return nullptr;
    CMultiTrackMIDIComponent* och = template_->GetOchComponent();
    if (!och) return nullptr;
    if (!och->IsLoaded() && !och->Load()) {
        // Detaching the layer makes later calls return at the null test above, without another
        // attempt to load the file. The och pointer may be dead after this line and must not be
        // used.
        template_->SetOchComponent(nullptr);
        return nullptr;
    }
    return och->CreateTransposedTrack(GetKey());
}

Status CSongScores::BuildPlayLists() {
    playLists_.DeleteAll();
    if (!manager_ || !template_)
        return ScoreFailure(ScoreStage::kPlayLists, "the libraries are not loaded");
    const auto layout = GetVerseLayout(record_);
    if (!layout)
        return ScoreFailure(
            ScoreStage::kPlayLists,
            "phrase count " + std::to_string(record_.phraseCount) + " is not 10, 12, 20 or 24");
    const std::vector<std::string> shapes = GetPhraseShapes(record_);
    for (int verse = 0; verse < layout->verseCount; ++verse) {
        auto* list = new CPlayList;
        if (!list->Init(manager_.get(), record_.templateIndex)) {
            // The list is not in playLists_ yet, so it is deleted here; after Add the array owns
            // it and the returns below need no delete.
            delete list;
            return ScoreFailure(ScoreStage::kPlayLists,
                                "no template at position " + std::to_string(record_.templateIndex));
        }
        playLists_.Add(list);
        CPhraseArray phrases;
        // Without a shape for this verse the array stays empty and each phrase passed to AddPart
        // below is null.
        if (static_cast<size_t>(verse) < shapes.size())
            phrases.Parse(shapes[static_cast<size_t>(verse)]);
        for (int j = 0; j < layout->phrasesPerVerse; ++j) {
            // Index into the record's arrays, which run on through the verses: with 5 phrases a
            // verse, the third phrase of the second verse is 1 * 5 + 2 = 7, reported as phrase 8.
            const int p = verse * layout->phrasesPerVerse + j;
            const int position = record_.phraseVocalIndex[p];
            const std::string where = "phrase " + std::to_string(p + 1) +
                                      ": ";  // counted from 1, as the record check counts
            CVocalComponent* vocal = manager_->GetVocal(position);
            if (!vocal)
                return ScoreFailure(
                    ScoreStage::kPlayLists,
                    where + Position("no vocal component", position, manager_->GetVocalLibrary()));
            // Has to precede the next test, whose message uses the part index to read kPartNames.
            // The index is -1 when the second piece of the component's name is no part name.
            if (vocal->GetPartIndex() < 0)
                return ScoreFailure(
                    ScoreStage::kPlayLists,
                    where + "vocal component " + vocal->GetName() + " names no template part");
            if (!template_->GetPart(vocal->GetPartIndex()))
                return ScoreFailure(ScoreStage::kPlayLists,
                                    where + "template " + template_->GetName() + " has no part " +
                                        kPartNames[static_cast<size_t>(vocal->GetPartIndex())] +
                                        " for " + vocal->GetName());
            // Bars come from the vocal rule file; without a rule the melody
            // would move the tracks backwards.
            if (vocal->GetBars() < 1 || vocal->GetBars() > kMaxVocalBars)
                return ScoreFailure(
                    ScoreStage::kPlayLists,
                    where + "vocal component " + vocal->GetName() + " has " +
                        (vocal->GetBars() == -1 ? std::string("no rule giving its bars")
                                                : std::to_string(vocal->GetBars()) + " bars"));
            CPhrase* phrase = j < phrases.GetCount() ? phrases.GetAt(j) : nullptr;
            if (!list->AddPart(phrase, position, record_.phraseMelodyShift[p]))
                return ScoreFailure(ScoreStage::kPlayLists,
                                    where + "cannot add " + vocal->GetName());
        }
    }
    return Status::Ok();
}

Status CSongScores::GenerateScores() {
    // Old scores are dropped before anything can fail, so a failed run leaves none to be taken for
    // current.
    okeScore_.reset();
    vocalScore_.reset();
    guitarScore_.reset();
    if (!setupTrack_ || playLists_.GetCount() == 0)
        return ScoreFailure(ScoreStage::kScores, "the play lists are not built");
    COkeEnkaMIDIGenerator oke(this);
    std::unique_ptr<CToviMIDIData> okeScore(oke.BuildScore());
    if (!okeScore)
        return ScoreFailure(ScoreStage::kScores, "the full accompaniment cannot be built");
    CGuitarEnkaMIDIGenerator guitar(this);
    std::unique_ptr<CToviMIDIData> guitarScore(guitar.BuildScore());
    if (!guitarScore)
        return ScoreFailure(ScoreStage::kScores, "the guitar accompaniment cannot be built");
    // The voice sings with the accompaniment that plays.
    CVocalEnkaMIDIGenerator vocal(this);
    vocal.FollowAccompaniment(record_.guitarOnly ? guitar.GetVerseStartTicks()
                                                 : oke.GetVerseStartTicks());
    std::unique_ptr<CToviMIDIData> vocalScore(vocal.BuildScore());
    if (!vocalScore) return ScoreFailure(ScoreStage::kScores, "the vocal score cannot be built");
    // Handed over only once all three exist, so the getters give either the whole set or nothing.
    okeScore_ = std::move(okeScore);
    vocalScore_ = std::move(vocalScore);
    guitarScore_ = std::move(guitarScore);
    return Status::Ok();
}

CPlayList* CSongScores::GetPlayList(int index) const {
    return index >= 0 && index < playLists_.GetCount() ? playLists_.GetAt(index) : nullptr;
}

// Has to make the same choice as GenerateScores does for FollowAccompaniment, or the voice would
// follow the verse starts of a score that is not playing.
CToviMIDIData* CSongScores::GetAccompanimentScore() const {
    return record_.guitarOnly ? guitarScore_.get() : okeScore_.get();
}

}  // namespace tovi
