/*
 * Assembles a whole score as one track, verse after verse. Build fixes the order of the steps and
 * asks virtual methods for the intro, the verse body, the outro and the next start, which is where
 * accompaniment, guitar and vocal scores differ. Each body comes from a fresh CEnkaMIDI filled
 * from the verse's play list, and a verse that cannot be made ends the build with null. Build also
 * notes where each verse starts, in verseStartTicks_.
 */
#include "score/generators.h"

#include <memory>

#include "score/enka_midi.h"
#include "score/play_parts.h"
#include "score/song_scores.h"

namespace tovi {
namespace {

// The verse's four tracks, or null when they cannot be made.
std::unique_ptr<CEnkaMIDI> MakeEnkaMIDI(const CPlayList* list, int key) {
    if (!list) return nullptr;
    auto midi = std::make_unique<CEnkaMIDI>(key);
    if (!midi->Init()) return nullptr;
    const std::vector<int>& shifts = list->GetMelodyShifts();
    // Parts beyond the end of the shift list are played with a melody shift of 0.
    for (int i = 0; i < list->GetCount(); ++i)
        midi->AddPlayPart(list->GetAt(i), static_cast<size_t>(i) < shifts.size()
                                              ? shifts[static_cast<size_t>(i)]
                                              : 0);
    return midi;
}

}  // namespace

int AbstracutEnkaMIDIGenerator::GetVerseCount() const {
    return song_->GetVerseCount();
}

int32_t AbstracutEnkaMIDIGenerator::GetBodyOffset() const {
    return kIntroTicks;
}

int32_t AbstracutEnkaMIDIGenerator::GetNextStart(const CMIDITrack& track) const {
    return NextBarAfterLastNote(track);
}

CMIDITrack* AbstracutEnkaMIDIGenerator::Build() {
    auto result = std::make_unique<CMIDITrack>();
    // Cleared so that a repeated Build does not add its starts behind those of the previous run.
    verseStartTicks_.clear();
    for (int verse = 0; verse < GetVerseCount(); ++verse) {
        // Set before GetNextStart is called below, because the vocal generator picks its start by
        // this member.
        currentVerse_ = verse;
        CMIDITrack sub;
        const CMIDITrack* intro = GetIntro();
        if (intro) sub.AddEvents(intro);
        std::unique_ptr<CMIDITrack> body(BuildVerse(verse));
        if (!body) return nullptr;
        // The body sits four bars in (4 * 1920 = 7680 ticks) even when there is no intro, so a
        // score without one keeps the same place for its verses.
        sub.AddShiftedCopies(body.get(), GetBodyOffset());
        // Measured on everything placed so far: if the last note-on is at tick 50000, the base
        // rule starts the next verse at 27 * 1920 = 51840.
        const int32_t start = verse == 0 ? 0 : GetNextStart(*result);
        verseStartTicks_.push_back(start);
        result->AddShiftedCopies(&sub, start);
    }
    // Placed once, after the last verse, while the intro is repeated in front of each verse.
    if (const CMIDITrack* outro = GetOutro())
        result->AddShiftedCopies(outro, GetNextStart(*result));
    // Setup events go in once for the whole score, at their own times. They are cloned because the
    // setup track belongs to the song.
    if (const CMIDITrack* setup = song_->GetSetupTrack())
        for (const CEvent* event : setup->GetEvents().Items())
            if (event) result->InsertEvent(event->Clone());
    // A note-off of one verse may outlast the start of the next; in list
    // order it would stand before that verse's first events.
    result->Sort();
    return result.release();
}

CToviMIDIData* AbstracutEnkaMIDIGenerator::BuildScore() {
    // Null means that a verse could not be built; no empty score is made in that case.
    CMIDITrack* track = Build();
    if (!track) return nullptr;
    auto* score = new CToviMIDIData(0, kTicksPerQuarter);
    score->AddTrack(track);
    return score;
}

const CMIDITrack* COkeEnkaMIDIGenerator::GetIntro() const {
    return song_->GetIntroTrack();
}
const CMIDITrack* COkeEnkaMIDIGenerator::GetOutro() const {
    return song_->GetOutroTrack();
}

CMIDITrack* COkeEnkaMIDIGenerator::BuildVerse(int verse) {
    const std::unique_ptr<CEnkaMIDI> midi =
        MakeEnkaMIDI(song_->GetPlayList(verse), song_->GetKey());
    if (!midi) return nullptr;
    auto* track = new CMIDITrack;
    track->AddEvents(midi->GetChordTrack());
    track->AddEvents(midi->GetDrumTrack());
    // Counted from the start of the body like the chords, so it begins after the intro in every
    // verse. The key is not applied to it here.
    track->AddEvents(song_->GetOchTrack());
    // The three tracks were appended one behind another, each starting over near the verse's
    // beginning, so only sorting puts their events in time order.
    track->Sort();
    return track;
}

const CMIDITrack* CGuitarEnkaMIDIGenerator::GetIntro() const {
    return song_->GetChordIntroTrack();
}
const CMIDITrack* CGuitarEnkaMIDIGenerator::GetOutro() const {
    return song_->GetChordOutroTrack();
}

CMIDITrack* CGuitarEnkaMIDIGenerator::BuildVerse(int verse) {
    const std::unique_ptr<CEnkaMIDI> midi =
        MakeEnkaMIDI(song_->GetPlayList(verse), song_->GetKey());
    if (!midi) return nullptr;
    auto* track = new CMIDITrack;
    // Only the chords are taken; the melody, mora and drum tracks made along with them go unused.
    track->AddEvents(midi->GetChordTrack());
    track->Sort();
    return track;
}

int32_t CVocalEnkaMIDIGenerator::GetNextStart(const CMIDITrack& track) const {
    const auto verse = static_cast<size_t>(currentVerse_);
    // Taking the accompaniment's own start keeps the voice aligned even if the singing ends some
    // bars before the accompaniment does. Verse 0 needs no entry, since Build starts it at 0.
    if (currentVerse_ > 0 && verse < accompanimentStarts_.size())
        return accompanimentStarts_[verse];
    // Without a known start, four more bars are left free after the last sung bar: a last note-on
    // at 50000 gives 51840 + 7680 = 59520, and Build adds the body offset on top.
    return NextBarAfterLastNote(track) + kIntroTicks;
}

CMIDITrack* CVocalEnkaMIDIGenerator::BuildVerse(int verse) {
    const std::unique_ptr<CEnkaMIDI> midi =
        MakeEnkaMIDI(song_->GetPlayList(verse), song_->GetKey());
    if (!midi) return nullptr;
    auto* track = new CMIDITrack;
    track->AddEvents(midi->GetMelodyTrack());
    track->AddEvents(midi->GetMoraTrack());
    track->Sort();
    return track;
}

}  // namespace tovi
