// Building the three scores of a 24-phrase song, libraries included, from a
// music folder whose files are in the page cache (warm) and from one whose
// cached pages are dropped before every build (cold, posix_fadvise
// DONTNEED: no root needed, no other file touched).
//
// The folder is generated: 12 template parts of 2 to 4 chords, 48 melodies
// of 2 bars with 8 to 12 notes and their mora markers, 24 one-bar chord
// patterns of 8 eighth notes, 4 drum patterns of 2 bars, 6 intros and
// outros of 4 bars on 4 tracks, 6 och layers of 24 bars on 3 tracks.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "midi/midi_data.h"
#include "score/song_scores.h"
#include "score/template_component.h"

namespace {

using namespace tovi;
namespace fs = std::filesystem;

// Times how long CSongScores takes to build its scores from a music folder on disk. BenchFolder
// writes that folder and fills a matching song record, and Folder() holds the one instance that
// both benchmarks share, so the files are written once, on the first call and outside the timed
// loop. BuildScores then makes a new CSongScores per pass and hands it the record and the folder
// path. The cold variant drops the cached pages between passes with the clock paused. The file
// names, rule texts and record indexes are generated from the same counters, so a change to one of
// these loops has to be carried into the others.
struct Note {
    int32_t startTick, endTick;
    uint8_t channel, key;
};

// Writes one track per inner vector at 480 ticks to the quarter note; an empty vector gives an
// empty track, which callers use to put their notes on the second track. A failed save throws, so
// no benchmark runs on an incomplete folder.
void WriteMidi(const fs::path& path, const std::vector<std::vector<Note>>& tracks) {
    fs::create_directories(path.parent_path());
    CMIDIData data(1, 480);
    for (const auto& notes : tracks) {
        auto* track = new CMIDITrack;
        for (const Note& n : notes) {
            track->AddEvent(new CNoteOn(n.startTick, n.channel, n.key, 90));
            track->AddEvent(new CNoteOff(n.endTick, n.channel, n.key, 0));
        }
        // Note-ons and note-offs were added in pairs, so the sort is what guarantees time order
        // when notes overlap.
        track->Sort();
        data.AddTrack(track);
    }
    std::string error;
    if (!SaveScrambledMIDIFile(data, path.string(), &error)) throw std::runtime_error(error);
}

void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Fills the bars with evenly spaced notes, 1920 ticks to a bar, the key cycling through five
// semitones from baseKey. Run(2, 240, 9, 36) gives 3840 / 240 = 16 notes on keys 36 to 40. Notes
// stop 10 ticks before the next starts, so stepTicks must stay above 10.
std::vector<Note> Run(int32_t bars, int32_t stepTicks, uint8_t channel, uint8_t baseKey) {
    std::vector<Note> notes;
    for (int32_t t = 0, i = 0; t < bars * 1920; t += stepTicks, ++i)
        notes.push_back({t, t + stepTicks - 10, channel, static_cast<uint8_t>(baseKey + i % 5)});
    return notes;
}

class BenchFolder {
  public:
    BenchFolder() {
        std::string pattern = (fs::temp_directory_path() / "tovi-bench-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer, and the finished name is read back from it.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root = pattern;
        std::string drumRules, vocalRules, chordNames;
        for (int d = 0; d < 4; ++d) {
            WriteMidi(root / "drum1" / ("dr_" + std::to_string(d) + ".mi_"),
                      {{}, Run(2, 240, 9, 36)});
            drumRules += std::to_string(d) + " dr_" + std::to_string(d) + "\n";
        }
        for (int c = 0; c < 24; ++c) {
            const std::string name = "ch" + std::to_string(c);
            WriteMidi(root / "chord1" / (name + ".mi_"),
                      {{}, Run(1, 240, 0, static_cast<uint8_t>(48 + c))});
            chordNames += " " + name;
        }
        for (const char* name :
             {"cccc_i", "cccc_o", "amamamam_i", "amamamam_o", "m_amamamam_i", "m_amamamam_o"})
            WriteMidi(root / "chord1" / (std::string(name) + ".mi_"), {{}, Run(4, 480, 0, 45)});
        for (int v = 0; v < 48; ++v) {
            const std::string name = std::string("e_") + kPartNames[static_cast<size_t>(v % 12)] +
                                     "_" + std::to_string(v);
            // The divisor runs from 8 to 12, so the step runs from 480 down to 320 ticks. Both
            // tracks use the same step, so their notes line up.
            const int32_t step = 3840 / (8 + v % 5);
            WriteMidi(root / "vocal" / (name + ".mi_"),
                      {{}, Run(2, step, 0, 57), Run(2, step, 0, 30)});
            vocalRules += name + " 2 4/3 " + std::to_string(v % 4) + " (1/2),3\n";
        }
        std::string templateText;
        for (int p = 0; p < 12; ++p) {
            templateText += kPartNames[static_cast<size_t>(p)];
            // Part p takes 2 + p % 3 chords starting at number 3p, wrapped to the 24 patterns
            // written above: part 11 gets 33 to 36, that is ch9 to ch12.
            for (int c = 0; c < 2 + p % 3; ++c)
                templateText += " ch" + std::to_string((p * 3 + c) % 24);
            templateText += "\n";
        }
        // One stem serves the intro, outro, och and template folders, and the six template files
        // hold the same text.
        for (int i = 0; i < 6; ++i) {
            const std::string name = "e_" + std::to_string(i);
            std::vector<std::vector<Note>> four = {Run(4, 480, 2, 40), Run(4, 240, 9, 42),
                                                   Run(4, 960, 4, 64), Run(4, 1920, 6, 60)};
            WriteMidi(root / "intro" / (name + ".mi_"), four);
            WriteMidi(root / "outro" / (name + ".mi_"), four);
            WriteMidi(root / "och" / (name + ".mi_"),
                      {Run(24, 1920, 6, 60), Run(24, 480, 4, 70), Run(24, 960, 11, 66)});
            WriteText(root / "template" / (name + ".txt"), templateText);
        }
        WriteText(root / "rules" / "drum.txt", drumRules);
        WriteText(root / "rules" / "chord.txt", "# none\n");
        WriteText(root / "rules" / "vocal.txt", vocalRules);

        record = MakeEmptySongRecord();
        record.phraseCount = 24;
        record.tempo = 80;
        record.key = -2;
        record.drumSet = 1;
        record.chordSet = 1;
        // The index stays within the 48 melodies written above: phrase 1 gives 1 * 4 + 1 = 5 and
        // phrase 11 gives 47. Phrases 12 to 23 repeat the indexes of phrases 0 to 11.
        for (int p = 0; p < 24; ++p)
            record.phraseVocalIndex[p] = static_cast<int16_t>((p % 12) * 4 + p % 4);
    }
    // Runs at program exit, as the instance is a function static. The error_code overload keeps a
    // failed removal from throwing out of the destructor.
    ~BenchFolder() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Walks the whole folder again on each call. A length of 0 makes the advice reach to the end
    // of the file, and a file that cannot be opened is passed over.
    void DropCachedPages() const {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            const int fd = open(entry.path().c_str(), O_RDONLY);
            if (fd < 0) continue;
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            close(fd);
        }
    }

    fs::path root;
    USongData record;
};

BenchFolder& Folder() {
    static BenchFolder folder;
    return folder;
}

void BuildScores(benchmark::State& state, bool cold) {
    BenchFolder& folder = Folder();
    size_t events = 0;
    for (auto _ : state) {
        if (cold) {
            // The folder walk and its system calls must stay out of the measured time.
            state.PauseTiming();
            folder.DropCachedPages();
            state.ResumeTiming();
        }
        // Built anew in each pass so that no state of the object carries over; its destruction at
        // the end of the pass is timed too.
        CSongScores scores(folder.record);
        const Status status = scores.Build(folder.root.string());
        if (!status) {
            state.SkipWithError(status.error().message.c_str());
            return;
        }
        // Counts the first track of each of the three scores. The counter reports the last pass, a
        // quick check that warm and cold built the same amount.
        events = static_cast<size_t>(scores.GetOkeScore()->GetTrack(0)->GetEventCount() +
                                     scores.GetGuitarScore()->GetTrack(0)->GetEventCount() +
                                     scores.GetVocalScore()->GetTrack(0)->GetEventCount());
        benchmark::DoNotOptimize(events);
    }
    state.counters["events"] = static_cast<double>(events);
}

void BM_ThreeScores24PhrasesWarm(benchmark::State& state) {
    BuildScores(state, false);
}
void BM_ThreeScores24PhrasesCold(benchmark::State& state) {
    BuildScores(state, true);
}

BENCHMARK(BM_ThreeScores24PhrasesWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreeScores24PhrasesCold)->Unit(benchmark::kMillisecond);

}  // namespace
