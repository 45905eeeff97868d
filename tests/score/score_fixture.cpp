/*
 * Builds the temporary music folder and song record that the score tests run on, and turns tracks
 * and scores back into plain values for comparison. Midi() and Text() create files below the
 * folder made by the constructor, and WriteStandardLibrary() uses them to lay down a small
 * matching set of components and rules. StandardRecord() gives a song that fits this set.
 */
#include "tests/score/score_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <typeinfo>

#include "midi/stream.h"

namespace tovi::test {

namespace fs = std::filesystem;

CMIDITrack* MakeNoteTrack(const TrackSpec& notes) {
    auto* track = new CMIDITrack;
    for (const NoteSpec& n : notes) {
        track->AddEvent(new CNoteOn(n.startTick, n.channel, n.key, 100));
        track->AddEvent(new CNoteOff(n.endTick, n.channel, n.key, 0));
    }
    // Each note-off is added before the next note's note-on, so notes that overlap leave the list
    // out of time order until this sort.
    track->Sort();
    return track;
}

// Uses 480 ticks per quarter note, so a 4/4 bar is 1920 ticks. An empty note list still writes a
// track, which is how the notes of a component are placed in the second one.
void WriteMidiComponent(const fs::path& path, const std::vector<TrackSpec>& tracks) {
    fs::create_directories(path.parent_path());
    CMIDIData data(1, 480);
    for (const TrackSpec& notes : tracks) data.AddTrack(MakeNoteTrack(notes));
    std::string error;
    ASSERT_TRUE(SaveScrambledMIDIFile(data, path.string(), &error)) << error;
}

MusicFolder::MusicFolder() {
    std::string pattern = (fs::temp_directory_path() / "tovi-music-XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself, so root_ is taken from it only
    // afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
}

// The error code overload keeps a failed removal from throwing out of the destructor.
MusicFolder::~MusicFolder() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void MusicFolder::Midi(const std::string& relative, const std::vector<TrackSpec>& tracks) {
    WriteMidiComponent(root_ / relative, tracks);
}

// Creates missing parent folders and replaces an existing file. Binary mode keeps line endings
// such as "\r\n" exactly as given. The path must not start with a slash, or joining it would
// discard the root.
void MusicFolder::Text(const std::string& relative, std::string_view text) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void MusicFolder::Remove(const std::string& relative) {
    fs::remove(root_ / relative);
}

// May be called again in the same folder: it rewrites its own files and leaves others there.
void MusicFolder::WriteStandardLibrary() {
    Midi("drum1/dr_a.mi_", {{}, {{0, 240, 9, 36}, {1920, 2160, 9, 36}}});
    Text("rules/drum.txt", "# number component\n1 dr_a\n");
    Midi("chord1/C.mi_", {{}, {{0, 1920, 0, 60}}});
    Midi("chord1/G.mi_", {{}, {{0, 1920, 0, 67}}});
    Midi("chord1/Am.mi_", {{}, {{0, 1920, 0, 69}}});
    const std::pair<const char*, uint8_t> patterns[] = {{"cccc_i", 48},       {"cccc_o", 50},
                                                        {"amamamam_i", 52},   {"amamamam_o", 53},
                                                        {"m_amamamam_i", 55}, {"m_amamamam_o", 57}};
    for (const auto& [name, key] : patterns)
        Midi(std::string("chord1/") + name + ".mi_", {{}, {{0, 1920, 0, key}}});
    // The file has no rules but must exist, because a missing rule file fails the load.
    Text("rules/chord.txt", "# no numbered chords\n");
    // The third track marks the morae at the ticks where the melody's notes start, 0 and 960; a
    // vocal without it does not load.
    Midi("vocal/e_a1_01.mi_",
         {{}, {{0, 960, 0, 64}, {960, 3840, 0, 64}}, {{0, 10, 0, 30}, {960, 970, 0, 30}}});
    Text("rules/vocal.txt", "e_a1_01 2 4/3 1 (1/2),3\n");
    Text("template/e_01.txt", "A1 C G\r\n");
    Midi("intro/e_01.mi_", {{{0, 480, 2, 40}}, {{480, 960, 9, 42}}});
    Midi("outro/e_01.mi_", {{}, {{0, 1920, 0, 74}}});
    Midi("och/e_01.mi_", {{}, {{0, 3840, 6, 76}}});
}

USongData StandardRecord(int phraseCount) {
    USongData record = MakeEmptySongRecord();
    record.phraseCount = static_cast<int8_t>(phraseCount);
    record.tempo = 100;
    record.drumSet = 1;
    record.chordSet = 1;
    // Shapes all phrases, not just the first phraseCount, so a test can raise the count later and
    // still have 7 morae in each.
    for (int i = 0; i < kMaxPhraseCount; ++i) {
        record.phrases[i].firstMoraCount = 4;
        record.phrases[i].secondMoraCount = 3;
    }
    return record;
}

std::vector<NoteEvent> NoteEvents(const CMIDITrack& track) {
    std::vector<NoteEvent> notes;
    for (const CEvent* e : track.GetEvents().Items()) {
        // Compares exact types, so classes derived from these two are left out. A note-on with
        // velocity 0 would count as on here.
        const bool on = typeid(*e) == typeid(CNoteOn);
        if (!on && typeid(*e) != typeid(CNoteOff)) continue;
        const auto* m = static_cast<const CMIDIMessage*>(e);
        notes.push_back({e->GetTime(), on, m->GetChannel(), m->GetData1()});
    }
    return notes;
}

std::vector<NoteEvent> NoteOns(const CMIDITrack& track) {
    std::vector<NoteEvent> ons;
    for (const NoteEvent& n : NoteEvents(track))
        if (n.on) ons.push_back(n);
    return ons;
}

std::vector<uint8_t> ScoreBytes(CMIDIData& score) {
    BufferByteStream stream;
    EXPECT_TRUE(score.Write(stream));
    return stream.Bytes();
}

}  // namespace tovi::test
