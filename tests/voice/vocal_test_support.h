// Small vocal scores and songs built in code for the generator's tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "midi/event.h"
#include "midi/meta_events.h"
#include "midi/midi_data.h"
#include "midi/track.h"
#include "voice/echo_vocal_generator.h"
#include "voice/open_voice_engine.h"
#include "voice/vocal_generator.h"
#include "voice/vocal_song.h"

namespace tovi::testing {

struct Note {
    int channel;
    int key;
    int startTick;
    int lengthTicks;
};

// A format-0 score at `bpm` with division 480: the tempo event, then each
// note as a note-on and a note-off, in time order, and the end of track.
inline std::unique_ptr<CMIDIData> MakeVocalScore(const std::vector<Note>& notes, int bpm = 120) {
    auto score = std::make_unique<CMIDIData>(0, 480);
    auto* track = new CMIDITrack;
    track->AddEvent(new CSetTempo(0, 60000000 / bpm));
    struct Timed {
        int tick;
        int order;
        CEvent* event;
    };
    std::vector<Timed> events;
    int order = 0;
    for (const Note& n : notes) {
        events.push_back({n.startTick, order++,
                          new CNoteOn(n.startTick, static_cast<uint8_t>(n.channel),
                                      static_cast<uint8_t>(n.key), 100)});
        events.push_back({n.startTick + n.lengthTicks, order++,
                          new CNoteOff(n.startTick + n.lengthTicks, static_cast<uint8_t>(n.channel),
                                       static_cast<uint8_t>(n.key), 0)});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Timed& a, const Timed& b) { return a.tick < b.tick; });
    int last = 0;
    for (const Timed& t : events) {
        track->AddEvent(t.event);
        last = t.tick;
    }
    track->AddEvent(new CEndOfTrack(last));
    score->AddTrack(track);
    return score;
}

class FakeSong : public VocalSongSource {
  public:
    std::unique_ptr<CMIDIData> score;
    std::string codes;
    int phrasesPerVerse = 1;
    int verseCount = 1;
    int leadIn60ths = 0;
    int ending60ths = 0;
    std::vector<VocalPhrase> phrases;

    void GetLyricCodes(std::string& out) const override { out += codes; }
    const CMIDIData* GetVocalScore() const override { return score.get(); }
    bool GetVerseLayout(int& perVerse, int& verses) const override {
        perVerse = phrasesPerVerse;
        verses = verseCount;
        return true;
    }
    int GetLeadInTime() const override { return leadIn60ths; }
    int GetEndingTime() const override { return ending60ths; }
    VocalPhrase GetPhrase(int index) const override {
        if (index < 0 || index >= static_cast<int>(phrases.size())) return {};
        return phrases[static_cast<size_t>(index)];
    }
};

// The data kit's engine, opened once for the test program and kept open:
// the generator builds its phoneme sequences with it even where a test
// stands in for the rendering.
inline VoiceEngine* KitEngine() {
    static VoiceEngine* const engine =
        OpenVoiceEngineAt(std::string(TOVI_DATA_DIR) + "/dic/pelund006b.vsd");
    return engine;
}

// Stands in for the engine's rendering: every sequence renders
// `bytesPerSequence` bytes of a constant sample value.
template <class Base>
class FakeEngineGenerator : public Base {
  public:
    template <class... Args>
    explicit FakeEngineGenerator(uint32_t bytesPerSequence, Args... args)
        : Base(KitEngine(), args...), bytesPerSequence_(bytesPerSequence) {}

    int refusedStart = 0;  // the start (1 for the first) the engine refuses; 0 for none

    int starts = 0;
    int16_t sampleValue = 1000;

  protected:
    int32_t EngineStart(PhonemeSequence*) override {
        const bool refused = ++starts == refusedStart;
        left_ = refused ? 0 : bytesPerSequence_;
        return refused ? kVoiceFailure : kVoiceOk;
    }
    int32_t EngineRead(uint8_t* destination, int32_t byteCount, int32_t* written) override {
        const uint32_t k = std::min<uint32_t>(left_, static_cast<uint32_t>(byteCount)) & ~1u;
        auto* samples = reinterpret_cast<int16_t*>(destination);
        for (uint32_t i = 0; i < k / 2; ++i) samples[i] = sampleValue;
        left_ -= k;
        *written = static_cast<int32_t>(k);
        return left_ > 0 ? 1 : 0;
    }
    void EngineStop() override { left_ = 0; }

  private:
    uint32_t bytesPerSequence_;
    uint32_t left_ = 0;
};

}  // namespace tovi::testing
