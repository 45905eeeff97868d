/*
 * Sorts the components of each play part onto four parallel tracks. Init must run first, since
 * AddPlayPart and AddComponent use the tracks without testing them. Each track keeps its own
 * position, so they stay aligned only because every component advances its track by the bars it is
 * given, with or without notes.
 */
#include "score/enka_midi.h"

#include <typeinfo>

#include "score/play_parts.h"

namespace tovi {

bool CEnkaMIDI::Init() {
    melody_ = std::make_unique<CEnkaSongTrack>(0);
    mora_ = std::make_unique<CEnkaSongTrack>(1);
    // Shares channel 1 with the mora markers; the verse builders in score/generators.cpp put the
    // two into different scores.
    chords_ = std::make_unique<CEnkaSongTrack>(1);
    drums_ = std::make_unique<CEnkaSongTrack>(9);
    return true;
}

bool CEnkaMIDI::AddPlayPart(const CPlayPart* playPart, int melodyShift) {
    // A null part takes no bars on any track, unlike a phrase without a drum pattern.
    if (!playPart) return true;
    CVocalComponent* vocal = PlayPartVocal(*playPart);
    if (const CPart* part = PlayPartTemplatePart(*playPart))
        for (CScoreComponent* chord : part->GetChords().Items()) AddComponent(chord, 1, key_);
    if (vocal) {
        // The vocal's bar count also drives the drums below, which keeps both tracks in step.
        AddComponent(vocal, vocal->GetBars(), melodyShift + key_);
        if (CMIDIComponent* drums = vocal->GetDrumPattern())
            AddComponent(drums, vocal->GetBars(), key_);
        else
            drums_->AddComponentTrack(nullptr, vocal->GetBars(), 0);  // silent, still in step
    }
    return true;
}

bool CEnkaMIDI::AddComponent(CScoreComponent* component, int bars, int transpose) {
    auto* midi = dynamic_cast<CMIDIComponent*>(component);
    if (!midi) return true;
    // One that does not load plays nothing but keeps its bars, so that the
    // components after it stay in step with the other tracks.
    if (!midi->IsLoaded()) midi->Load();
    // Exact classes decide the track: a class derived from CVocalComponent, or an intro or outro
    // component, would match no branch and add nothing.
    const std::type_info& type = typeid(*midi);
    if (type == typeid(CVocalComponent)) {
        auto* vocal = static_cast<CVocalComponent*>(midi);
        melody_->AddComponentTrack(vocal->GetMelodyTrack(), bars, transpose);
        // The markers ignore `transpose`: with key -3 and melodyShift 2 the melody is moved by -1,
        // the markers still by 40.
        mora_->AddComponentTrack(vocal->GetMoraTrack(), bars, kMoraMarkerRaise);
    } else if (type == typeid(CChordComponent)) {
        chords_->AddComponentTrack(midi->GetComponentTrack(), bars, transpose);
    } else if (type == typeid(CDrumComponent)) {
        // `transpose` is dropped here, although AddPlayPart passes the key.
        drums_->AddComponentTrack(midi->GetComponentTrack(), bars, 0);
    }
    return true;
}

}  // namespace tovi
