// The four tracks of one verse, filled play part by play part.
#pragma once

#include <memory>

#include "score/enka_song_track.h"

namespace tovi {

class CPlayPart;
class CScoreComponent;

class CEnkaMIDI {
  public:
    explicit CEnkaMIDI(int key) : key_(key) {}
    CEnkaMIDI(const CEnkaMIDI&) = delete;
    CEnkaMIDI& operator=(const CEnkaMIDI&) = delete;
    virtual ~CEnkaMIDI() = default;

    // Creates the melody (channel 0), mora-marker (1), chord (1) and drum (9) tracks.
    virtual bool Init();
    // The part's chords bar by bar (moved by the key), its melody (moved by
    // key + melodyShift) with its mora markers (raised by 40), and its drum
    // pattern (never moved).
    virtual bool AddPlayPart(const CPlayPart* playPart, int melodyShift);
    // Loads the component when it has not been and adds it to the tracks
    // its class feeds. One that does not load, and a phrase whose melody has
    // no drum pattern, add no notes but still take their bars, so a gap in
    // the kit silences its own bars instead of moving the later ones.
    // Always true.
    virtual bool AddComponent(CScoreComponent* component, int bars, int transpose);

    int GetKey() const { return key_; }
    CEnkaSongTrack* GetMelodyTrack() const { return melody_.get(); }
    CEnkaSongTrack* GetMoraTrack() const { return mora_.get(); }
    CEnkaSongTrack* GetChordTrack() const { return chords_.get(); }
    CEnkaSongTrack* GetDrumTrack() const { return drums_.get(); }

  private:
    int key_;
    std::unique_ptr<CEnkaSongTrack> melody_;
    std::unique_ptr<CEnkaSongTrack> mora_;
    std::unique_ptr<CEnkaSongTrack> chords_;
    std::unique_ptr<CEnkaSongTrack> drums_;
};

inline constexpr int kMoraMarkerRaise = 40;

}  // namespace tovi
