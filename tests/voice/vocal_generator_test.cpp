#include "voice/vocal_generator.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/voice/vocal_test_support.h"
#include "voice/pitch_tables.h"

namespace tovi {
namespace {

using testing::FakeEngineGenerator;
using testing::FakeSong;
using testing::KitEngine;
using testing::MakeVocalScore;
using testing::Note;

constexpr int kQuarter = 480;
constexpr int kBar = 1920;

// One phrase of `moras` quarter-note moras (key 69) starting at `startTick`.
std::vector<Note> Phrase(int startTick, int moras, int key = 69) {
    std::vector<Note> notes;
    for (int i = 0; i < moras; ++i) {
        notes.push_back({0, key, startTick + i * kQuarter, kQuarter});
        notes.push_back({1, 60, startTick + i * kQuarter, kQuarter});
    }
    return notes;
}

FakeSong SongWith(std::vector<Note> notes, std::string codes, int verses, int phrasesPerVerse,
                  int morasPerPhrase) {
    FakeSong song;
    song.score = MakeVocalScore(notes);
    song.codes = std::move(codes);
    song.verseCount = verses;
    song.phrasesPerVerse = phrasesPerVerse;
    for (int i = 0; i < verses * phrasesPerVerse; ++i)
        song.phrases.push_back({"line " + std::to_string(i), morasPerPhrase, 0});
    return song;
}

TEST(VocalGenerator, TicksToMsAtTempo120) {
    FakeSong song = SongWith({{0, 69, 960, 240}, {1, 60, 960, 240}}, "k A", 1, 1, 1);
    CVocalGenerator generator(KitEngine());
    ASSERT_TRUE(generator.Prepare(&song));
    ASSERT_EQ(generator.GetTempo(), 120);
    EXPECT_EQ(generator.TicksToMs(480, 960), 1000);
    EXPECT_EQ(generator.TicksToMs(480, 240), 250);
    const CNoteInfo& note = generator.GetNotes().GetAt(0);
    EXPECT_EQ(note.startMs, 1000);
    EXPECT_EQ(note.durationMs, 250);
    EXPECT_EQ(generator.GetMoraCount(), 1);
    EXPECT_EQ(generator.TicksToMs(0, 960), 0) << "a zero division must not divide by zero";
}

TEST(VocalGenerator, NoteFramesAreWholeEightMsFrames) {
    // At 120 bpm: 96 ticks = 100 ms (12 frames), 6 ticks = 6 ms (no frame).
    FakeSong song = SongWith({{0, 69, 0, 96}, {0, 72, 960, 6}, {1, 60, 0, 96}}, "A  ", 1, 1, 1);
    CVocalGenerator generator(KitEngine());
    ASSERT_TRUE(generator.Prepare(&song));
    const auto& curve = generator.GetPitchCurve();
    int voiced = 0;
    for (size_t j = 0; j < 20; ++j) voiced += curve[j] == 110 ? 1 : 0;
    EXPECT_EQ(voiced, 20) << "12 sung frames, then the gap carries the last pitch";
    EXPECT_EQ(curve[960 * 1000 / 960 / 8], 110) << "the 6-ms note leaves no frame of its own";
}

TEST(VocalGenerator, KeyFrequenciesAndTwoOctaveDrop) {
    struct Case {
        int key;
        int hz;
        int sungHz;
    };
    for (const Case& c : {Case{69, 440, 110}, Case{60, 261, 65}, Case{81, 880, 220}}) {
        EXPECT_EQ(KeyFrequencyHz(c.key, 0), c.hz) << "key " << c.key;
        EXPECT_EQ(TransposeHz(c.hz, CVocalGenerator::kTranspositionSemitones), c.sungHz);
    }
    // The table against its formula over the whole range.
    for (int k = 0; k < kKeyTableSize; ++k)
        EXPECT_EQ(KeyTableValue(k),
                  static_cast<int>(std::floor(4096 * std::pow(2.0, (k - 69) / 12.0))));
}

TEST(VocalGenerator, GlideBridgesShortGapsOnly) {
    struct Case {
        int gapFrames;
        bool glides;
    };
    for (const Case& c : {Case{25, true}, Case{60, false}}) {
        // 120 bpm: 960 ticks a second. The first note is 400 ms (50 frames),
        // too short for vibrato to move its last frame.
        const int firstEndTick = 384;
        const int secondStartTick = (50 + c.gapFrames) * 8 * 960 / 1000;
        FakeSong song = SongWith({{0, 69, 0, firstEndTick},
                                  {1, 60, 0, firstEndTick},
                                  {0, 81, secondStartTick, 960},
                                  {1, 60, secondStartTick, 960}},
                                 "A  A  ", 1, 1, 2);
        CVocalGenerator generator(KitEngine());
        ASSERT_TRUE(generator.Prepare(&song));
        const auto& curve = generator.GetPitchCurve();
        const int secondStart = secondStartTick * 1000 / 960 / 8;
        if (c.glides) {
            EXPECT_EQ(curve[secondStart], 110) << "starts at the previous pitch";
            EXPECT_GT(curve[secondStart + 7], 110);
            EXPECT_LT(curve[secondStart + 7], 220);
            EXPECT_EQ(curve[secondStart + 15], 220) << "reaches its own pitch after 15 frames";
        } else {
            EXPECT_EQ(curve[secondStart], 220);
        }
        EXPECT_EQ(curve[secondStart - 2], 110) << "the silent frames carry the last pitch";
    }
}

TEST(VocalGenerator, VibratoFadesInAfterHalfASecond) {
    // One 1200-ms mora at 110 Hz (after the drop): 1152 ticks at 120 bpm.
    FakeSong song = SongWith({{0, 69, 0, 1152}, {1, 60, 0, 1152}}, "A  ", 1, 1, 1);
    CVocalGenerator generator(KitEngine());
    ASSERT_TRUE(generator.Prepare(&song));
    const auto& curve = generator.GetPitchCurve();
    for (int j = 0; j < 63; ++j) ASSERT_EQ(curve[j], 110) << "frame " << j;
    // Frame 63 (504 ms): depth 0.8 % of 5 Hz, too small to move a whole Hz.
    EXPECT_EQ(curve[63], 110);
    int lowest = 110;
    int highest = 110;
    for (int j = 125; j < 150; ++j) {
        lowest = std::min(lowest, curve[j]);
        highest = std::max(highest, curve[j]);
    }
    EXPECT_EQ(highest, 114) << "full depth (5 Hz, truncated) from 1000 ms on";
    EXPECT_EQ(lowest, 105);
}

TEST(VocalGenerator, MorasBeyondTheCodesSingN) {
    std::vector<Note> notes = Phrase(0, 10);
    FakeSong song = SongWith(notes, "k As At An Ah Am Ay Ar Aw A", 1, 1, 10);
    song.codes = song.codes.substr(0, 8 * 3);
    CVocalGenerator generator(KitEngine());
    ASSERT_TRUE(generator.Prepare(&song));
    const auto& moras = generator.GetMoras();
    ASSERT_EQ(moras.size(), 10u);
    EXPECT_EQ(moras[7].phonemes.back().name, "A");
    EXPECT_EQ(moras[8].phonemes.size(), 1u);
    EXPECT_EQ(moras[8].phonemes[0].name, "N");
    EXPECT_EQ(moras[9].phonemes[0].name, "N");
}

TEST(VocalGenerator, ThreeVersesGiveThreeGapsAndContiguousSegments) {
    std::vector<Note> notes;
    for (int verse = 0; verse < 3; ++verse) {
        auto phrase = Phrase(kBar + verse * 4 * kBar, 4);
        notes.insert(notes.end(), phrase.begin(), phrase.end());
    }
    FakeSong song = SongWith(notes, std::string(12 * 3, ' ').replace(0, 3, "A  "), 3, 1, 4);
    song.codes = "";
    for (int i = 0; i < 12; ++i) song.codes += "A  ";
    song.leadIn60ths = 120;  // 2 s
    song.ending60ths = 60;   // 1 s
    CVocalGenerator generator(KitEngine());
    ASSERT_TRUE(generator.Prepare(&song));
    EXPECT_EQ(generator.GetSequenceCount(), 3);
    ASSERT_EQ(generator.GetGapList().size(), 3u);
    EXPECT_EQ(generator.GetGapList()[0], 250u * 256) << "one bar at 120 bpm = 2000 ms = 250 frames";

    const CSegmentInfoArray& segments = generator.GetSegments();
    std::vector<int> kinds;
    for (int i = 0; i < segments.GetCount(); ++i) kinds.push_back(segments.GetAt(i)->kind);
    EXPECT_EQ(kinds,
              (std::vector<int>{kSegmentLeadIn, kSegmentPhrase, kSegmentInterlude, kSegmentPhrase,
                                kSegmentInterlude, kSegmentPhrase, kSegmentEnding}));
    EXPECT_EQ(segments.GetAt(0)->startMs, 0);
    EXPECT_EQ(segments.GetAt(0)->endMs, 2000);
    for (int i = 1; i < segments.GetCount(); ++i) {
        EXPECT_EQ(segments.GetAt(i)->startMs, segments.GetAt(i - 1)->endMs) << "segment " << i;
        EXPECT_GT(segments.GetAt(i)->displayEndMs, segments.GetAt(i)->displayStartMs);
    }
    EXPECT_EQ(segments.GetAt(1)->text, "line 0");
    const CSegmentInfo* ending = segments.GetAt(segments.GetCount() - 1);
    EXPECT_EQ(ending->endMs - ending->startMs, 1000);
}

TEST(VocalGenerator, MoraCountsBeyondTheMarkersStopAtTheLastMarker) {
    // Two phrases claim 7 moras each but the score carries only 9 markers.
    FakeSong song = SongWith(Phrase(0, 9), std::string(), 1, 2, 7);
    for (int i = 0; i < 9; ++i) song.codes += "k A";
    CVocalGenerator generator(KitEngine());
    ASSERT_TRUE(generator.Prepare(&song));
    const CSegmentInfoArray& segments = generator.GetSegments();
    ASSERT_EQ(segments.GetCount(), 4);  // lead-in, two phrases, ending
    EXPECT_EQ(segments.GetAt(2)->displayEndMs, 4500 / 8 * 8) << "the end of the last marker's mora";
}

TEST(VocalGenerator, ReadDeliversSilenceThenVoiceThenEnding) {
    FakeSong song = SongWith(Phrase(0, 2), "A  A  ", 1, 1, 2);
    song.leadIn60ths = 0;
    song.ending60ths = 0;
    FakeEngineGenerator<CVocalGenerator> generator(400);
    ASSERT_TRUE(generator.Prepare(&song));
    ASSERT_TRUE(generator.Rewind());
    // No gap before the first mora, so the stream starts with the voice.
    std::vector<uint8_t> buffer(1000, 0xFF);
    uint32_t written = 0;
    ASSERT_TRUE(generator.Read(buffer.data(), 600, &written));
    EXPECT_EQ(written, 400u);
    EXPECT_TRUE(generator.IsFinished());
    ASSERT_TRUE(generator.Read(buffer.data(), 600, &written));
    EXPECT_EQ(written, 0u);
}

TEST(VocalGenerator, PendingSilenceIsServedInPieces) {
    FakeSong song = SongWith(Phrase(0, 1), "A  ", 1, 1, 1);
    song.leadIn60ths = 1;  // 16000/120 × 2 = 266 bytes... use the exact rule below
    song.ending60ths = 3;
    FakeEngineGenerator<CVocalGenerator> generator(100);
    ASSERT_TRUE(generator.Prepare(&song));
    ASSERT_TRUE(generator.Rewind());
    const uint32_t leadIn = (1 * 32000 / 120) * 2;  // 532
    const uint32_t ending = (3 * 32000 / 120) * 2;  // 1600
    std::vector<uint8_t> stream;
    std::vector<uint8_t> buffer(300);
    for (int guard = 0; guard < 100 && !generator.IsFinished(); ++guard) {
        uint32_t written = 0;
        std::fill(buffer.begin(), buffer.end(), 0xAA);
        ASSERT_TRUE(generator.Read(buffer.data(), 300, &written));
        if (!generator.IsFinished()) ASSERT_EQ(written, 300u);
        stream.insert(stream.end(), buffer.begin(), buffer.begin() + written);
    }
    ASSERT_TRUE(generator.IsFinished());
    ASSERT_EQ(stream.size(), leadIn + 100 + ending);
    for (uint32_t i = 0; i < leadIn; ++i) ASSERT_EQ(stream[i], 0);
    EXPECT_NE(stream[leadIn], 0);
    for (uint32_t i = leadIn + 100; i < stream.size(); ++i) ASSERT_EQ(stream[i], 0);
}

// Regression: the engine's answers to building a sequence were ignored, so a
// null engine, or one refusing a phoneme, still prepared a song that then
// sang nothing; and a verse that could not start ended at once, bringing
// every later verse early.
class RefusingGenerator : public CVocalGenerator {
  public:
    explicit RefusingGenerator(VoiceEngine* engine, int refused)
        : CVocalGenerator(engine), refused_(refused) {}
    bool AddPhoneme(PhonemeSequence* sequence, const CPhn& phoneme) override {
        return ++added_ != refused_ && CVocalGenerator::AddPhoneme(sequence, phoneme);
    }

  private:
    int refused_;
    int added_ = 0;
};

TEST(VocalGenerator, AnEngineThatRefusesASequenceFailsThePreparation) {
    // Two verses of two moras; the second verse's closing pause is among the
    // phonemes refused.
    std::vector<Note> notes = Phrase(0, 2);
    for (const Note& n : Phrase(2 * kBar, 2)) notes.push_back(n);
    FakeSong song = SongWith(notes, "k AA  s AA  ", 2, 1, 2);
    struct Case {
        const char* what;
        VoiceEngine* engine;
        int refusedPhoneme;  // 1 for the first; 0 for none
    };
    for (const Case& c : {Case{"no engine", nullptr, 0}, Case{"the first phoneme", KitEngine(), 1},
                          Case{"a later verse's phoneme", KitEngine(), 5}}) {
        RefusingGenerator generator(c.engine, c.refusedPhoneme);
        EXPECT_FALSE(generator.Prepare(&song)) << c.what;
        EXPECT_EQ(generator.GetSequenceCount(), 0) << c.what;
        EXPECT_FALSE(generator.Rewind()) << c.what;
    }
    RefusingGenerator whole(KitEngine(), 0);
    ASSERT_TRUE(whole.Prepare(&song));
    EXPECT_EQ(whole.GetSequenceCount(), 2);
}

TEST(VocalGenerator, AVerseThatCannotStartFailsTheRead) {
    FakeSong song = SongWith(Phrase(0, 2), "A  A  ", 2, 1, 1);
    for (int refused : {1, 2}) {
        FakeEngineGenerator<CVocalGenerator> generator(400);
        generator.refusedStart = refused;
        ASSERT_TRUE(generator.Prepare(&song));
        ASSERT_EQ(generator.GetSequenceCount(), 2);
        if (refused == 1) {
            EXPECT_FALSE(generator.Rewind());
            continue;
        }
        ASSERT_TRUE(generator.Rewind());
        std::vector<uint8_t> buffer(100000);
        uint32_t written = 0;
        EXPECT_FALSE(generator.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &written))
            << "the second verse does not start";
    }
}

// Records the phonemes a generator hands to the engine, in order.
class PhonemeRecorder : public CVocalGenerator {
  public:
    PhonemeRecorder() : CVocalGenerator(KitEngine()) {}
    std::vector<CPhn> added;
    bool AddPhoneme(PhonemeSequence*, const CPhn& phoneme) override {
        added.push_back(phoneme);
        return true;
    }
};

TEST(VocalGenerator, ConsonantsAreSungBeforeTheBeat) {
    // Regression: every consonant started on its marker and pushed its vowel
    // late. Now the vowel starts on the marker and the consonant ends there.
    // Quarter notes at 120 bpm (62 frames): "k A" "s A" "tSU", a rest of one
    // bar, then "sHI" after the gap and "N  ".
    std::vector<Note> notes = Phrase(0, 3);
    for (const Note& n : Phrase(3 * kQuarter + kBar, 2)) notes.push_back(n);
    FakeSong song = SongWith(notes, "k As AtSUsHIN  ", 1, 1, 5);
    song.leadIn60ths = 60;  // 1 s of lead-in, the first consonant's silence
    PhonemeRecorder generator;
    ASSERT_TRUE(generator.Prepare(&song));
    const auto& moras = generator.GetMoras();
    ASSERT_EQ(moras.size(), 5u);

    // The moras themselves, and so the timeline and the wipe, are unchanged:
    // the consonant still opens the mora's own frames there.
    EXPECT_EQ(moras[1].phonemes[0].startFrame, moras[1].startFrame);
    EXPECT_EQ(generator.GetSegments().GetAt(1)->startMs, 1000 + moras[0].startFrame * 8);

    std::vector<CPhn> vowels;
    std::vector<CPhn> consonants;
    int pauses = 0;
    for (size_t i = 0; i < generator.added.size(); ++i) {
        const CPhn& p = generator.added[i];
        if (p.name == "Q") {
            ++pauses;
            EXPECT_GE(p.FrameCount(), 2) << "a breath stays between moras";
        } else if (p.name == "k" || p.name == "s" || p.name == "tS" || p.name == "sH") {
            consonants.push_back(p);
            ASSERT_LT(i + 1, generator.added.size());
            EXPECT_EQ(generator.added[i + 1].startFrame, p.endFrame) << p.name;
        } else {
            vowels.push_back(p);
        }
        if (i > 0) {
            EXPECT_EQ(p.startFrame, generator.added[i - 1].endFrame) << "contiguous at " << i;
        }
    }
    ASSERT_EQ(consonants.size(), 4u);
    ASSERT_EQ(vowels.size(), 5u);
    for (size_t i = 0; i < vowels.size(); ++i)
        EXPECT_EQ(vowels[i].startFrame, moras[i].startFrame) << "vowel of mora " << i;
    // A vowel before a consonant gives it its end; before the rest and
    // before a bare "N" it keeps the whole mora.
    EXPECT_EQ(vowels[0].endFrame, moras[0].endFrame - moras[1].phonemes[0].FrameCount());
    EXPECT_EQ(vowels[2].endFrame, moras[2].endFrame);
    EXPECT_EQ(vowels[3].endFrame, moras[3].endFrame);
    for (size_t i = 0; i < consonants.size(); ++i)
        EXPECT_EQ(consonants[i].FrameCount(), moras[i].phonemes[0].FrameCount());
    EXPECT_EQ(pauses, 4) << "three breaths and the rest";

    // The first consonant is sung in the lead-in, with no gap before it.
    EXPECT_EQ(generator.GetGapList().front(), 0u);
    EXPECT_EQ(generator.LeadInBorrowBytes(),
              static_cast<uint32_t>(moras[0].phonemes[0].FrameCount()) * 256);
}

TEST(VocalGenerator, AConsonantLeavesAShortVowelBeforeItAudible) {
    // A 16th-note "k A" (15 frames) before "sHA": sH wants 15 frames, but
    // the previous vowel keeps its quarter and at least two frames; what is
    // missing stays after the marker.
    FakeSong song =
        SongWith({{0, 69, 0, 120}, {1, 60, 0, 120}, {0, 69, 120, 480}, {1, 60, 120, 480}}, "k AsHA",
                 1, 1, 2);
    PhonemeRecorder generator;
    ASSERT_TRUE(generator.Prepare(&song));
    const auto& moras = generator.GetMoras();
    ASSERT_GE(generator.added.size(), 5u);
    const CPhn& firstVowel = generator.added[1];
    EXPECT_EQ(firstVowel.name, "A");
    const int vowelFrames = moras[0].endFrame - moras[0].phonemes[1].startFrame;
    EXPECT_GE(firstVowel.FrameCount(), std::max(2, vowelFrames / 4));
    const CPhn& sh = generator.added[generator.added.size() - 2];
    ASSERT_EQ(sh.name, "sH");
    EXPECT_EQ(sh.FrameCount(), moras[1].phonemes[0].FrameCount());
    EXPECT_LT(sh.startFrame, moras[1].startFrame);
    EXPECT_EQ(generator.added.back().endFrame, moras[1].endFrame);
}

TEST(VocalGenerator, AClosureMoraEndsInTheConsonantThatFollowsIt) {
    // マッテ: the small tsu's mora is silence that its geminate "t" ends.
    FakeSong song = SongWith(Phrase(0, 3), "m AQ  t E", 1, 1, 3);
    PhonemeRecorder generator;
    ASSERT_TRUE(generator.Prepare(&song));
    const auto& moras = generator.GetMoras();
    std::vector<std::string> names;
    for (const CPhn& p : generator.added) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"m", "A", "Q", "Q", "Q", "t", "E"}));
    const CPhn& t = generator.added[5];
    EXPECT_EQ(t.endFrame, moras[2].startFrame);
    EXPECT_LT(t.startFrame, moras[2].startFrame);
    EXPECT_GE(t.startFrame, moras[1].startFrame) << "the consonant is taken out of the closure";
}

}  // namespace
}  // namespace tovi
