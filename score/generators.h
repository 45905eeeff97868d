// The three score generators: each lays the song's verses end to end into
// one track.
//
//   full accompaniment: set-up; per verse the intro, then 7680 ticks later
//     the chords, drums and och layer; later verses start at the bar after
//     the last note-on so far; the outro at the bar after the last note-on.
//   guitar accompaniment: the same frame with the chord intro and outro
//     patterns and only the chords.
//   vocal score: set-up; verse 1 at tick 0, later verses at the bar after
//     the last note-on plus 7680 (the other scores' intro); melody on
//     channel 0, mora markers on channel 1. The voice starts 7680 ticks
//     after the accompaniment, so a vocal verse must start where the
//     accompaniment's verse does; when it follows an accompaniment (below)
//     it takes the verse starts from there, since a melody whose last
//     note-on lies a bar before the end of its verse would otherwise come in
//     a bar early.
#pragma once

#include <vector>

#include "midi/midi_data.h"
#include "midi/track.h"

namespace tovi {

class CSongScores;

class AbstracutEnkaMIDIGenerator {
  public:
    explicit AbstracutEnkaMIDIGenerator(CSongScores* song) : song_(song) {}
    AbstracutEnkaMIDIGenerator(const AbstracutEnkaMIDIGenerator&) = delete;
    AbstracutEnkaMIDIGenerator& operator=(const AbstracutEnkaMIDIGenerator&) = delete;
    virtual ~AbstracutEnkaMIDIGenerator() = default;

    // A new track owned by the caller, sorted stably by time; null when a
    // verse cannot be built.
    virtual CMIDITrack* Build();
    // Build's track as the only track of a new format-0, 480-division score.
    virtual CToviMIDIData* BuildScore();
    virtual int GetVerseCount() const;
    // Not owned; null when this score has none.
    virtual const CMIDITrack* GetIntro() const = 0;
    virtual const CMIDITrack* GetOutro() const = 0;
    // Where a verse body starts in its verse: after the four intro bars in
    // the accompaniments even when the intro pattern holds no notes, since
    // the voice always waits those bars.
    virtual int32_t GetBodyOffset() const;
    // Where the next verse (or the outro) starts in `track`.
    virtual int32_t GetNextStart(const CMIDITrack& track) const;
    // A new track with verse `verse`'s body from tick 0, or null.
    virtual CMIDITrack* BuildVerse(int verse) = 0;

    // The tick where each verse was placed by the last Build (0 for the first).
    const std::vector<int32_t>& GetVerseStartTicks() const { return verseStartTicks_; }

  protected:
    CSongScores* song_;
    int currentVerse_ = 0;  // the verse Build is placing
    std::vector<int32_t> verseStartTicks_;
};

class COkeEnkaMIDIGenerator : public AbstracutEnkaMIDIGenerator {
  public:
    using AbstracutEnkaMIDIGenerator::AbstracutEnkaMIDIGenerator;
    const CMIDITrack* GetIntro() const override;
    const CMIDITrack* GetOutro() const override;
    CMIDITrack* BuildVerse(int verse) override;
};

class CGuitarEnkaMIDIGenerator : public AbstracutEnkaMIDIGenerator {
  public:
    using AbstracutEnkaMIDIGenerator::AbstracutEnkaMIDIGenerator;
    const CMIDITrack* GetIntro() const override;
    const CMIDITrack* GetOutro() const override;
    CMIDITrack* BuildVerse(int verse) override;
};

class CVocalEnkaMIDIGenerator : public AbstracutEnkaMIDIGenerator {
  public:
    using AbstracutEnkaMIDIGenerator::AbstracutEnkaMIDIGenerator;
    const CMIDITrack* GetIntro() const override { return nullptr; }
    const CMIDITrack* GetOutro() const override { return nullptr; }
    int32_t GetBodyOffset() const override { return 0; }
    int32_t GetNextStart(const CMIDITrack& track) const override;
    CMIDITrack* BuildVerse(int verse) override;

    // Verse starts of the accompaniment that plays with this score.
    void FollowAccompaniment(std::vector<int32_t> verseStartTicks) {
        accompanimentStarts_ = std::move(verseStartTicks);
    }

  private:
    std::vector<int32_t> accompanimentStarts_;
};

}  // namespace tovi
