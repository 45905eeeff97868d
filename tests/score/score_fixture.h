// A tiny music folder built in a temporary directory for each test: a few
// scrambled MIDI components written with our own writer, rule files and a
// template; and a song record that uses them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "midi/midi_data.h"
#include "record/song_record.h"

namespace tovi::test {

struct NoteSpec {
    int32_t startTick;
    int32_t endTick;
    uint8_t channel;
    uint8_t key;
};
using TrackSpec = std::vector<NoteSpec>;

// A track of note-on (velocity 100) and note-off pairs, sorted by time.
CMIDITrack* MakeNoteTrack(const TrackSpec& notes);
// Writes a scrambled Standard MIDI File, one track per list of notes.
void WriteMidiComponent(const std::filesystem::path& path, const std::vector<TrackSpec>& tracks);

class MusicFolder {
  public:
    MusicFolder();
    ~MusicFolder();
    MusicFolder(const MusicFolder&) = delete;
    MusicFolder& operator=(const MusicFolder&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    std::string RootText() const { return root_.string(); }
    void Midi(const std::string& relative, const std::vector<TrackSpec>& tracks);
    void Text(const std::string& relative, std::string_view text);
    void Remove(const std::string& relative);

    // A complete library for StandardRecord():
    //   drum1/dr_a        two bars, channel 9 key 36 on each bar's first beat (rule 1)
    //   chord1/C G Am     one bar each, keys 60, 67, 69
    //   chord1/cccc_i .._o, amamamam_i .._o, m_amamamam_i .._o   keys 48 50 52 53 55 57
    //   vocal/e_a1_01     two bars: key 64 at 0 and 960; mora markers key 30 (bars 2, drum rule 1)
    //   template/e_01     A1: C G
    //   intro/e_01        channel 2 key 40 at 0, channel 9 key 42 at 480 (separate tracks)
    //   outro/e_01        channel 0 key 74 at 0
    //   och/e_01          channel 6 key 76 at 0
    void WriteStandardLibrary();

  private:
    std::filesystem::path root_;
};

// 10 phrases of shape 4/3 sung by vocal position 0, tempo 100, key 0,
// drum and chord set 1, chord style 0, template, intro and outro 0.
USongData StandardRecord(int phraseCount = 10);

// The notes of a track as (tick, on?, channel, key), in list order.
struct NoteEvent {
    int32_t tick;
    bool on;
    int channel;
    int key;
    bool operator==(const NoteEvent&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const NoteEvent& n) {
    return os << "{" << n.tick << (n.on ? " on " : " off ") << n.channel << " " << n.key << "}";
}
std::vector<NoteEvent> NoteEvents(const CMIDITrack& track);
// Note-ons only.
std::vector<NoteEvent> NoteOns(const CMIDITrack& track);

// The bytes of a score as written to a file.
std::vector<uint8_t> ScoreBytes(CMIDIData& score);

}  // namespace tovi::test
