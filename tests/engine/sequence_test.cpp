/*
 * Builds phoneme sequences from names and frame counts, and checks how records merge, how the
 * clock and sample counts advance and what a refused call leaves behind. Further down, a fixture
 * opens an engine on a small dictionary written to a temporary folder, and finished sequences are
 * handed to its unit selection. The sequence is created, filled and ended before selection reads
 * it. The last test swaps the allocation table shared by the whole process, so it has to put the
 * original back before other code allocates.
 */
#include "engine/phoneme_sequence.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/allocation.h"
#include "engine/engine_object.h"
#include "engine/voice_engine.h"
#include "tests/engine/engine_fixture.h"

namespace tovi {
namespace {

// Zero pitch for up to 64 frames. An accepted call with more frames than that would need a longer
// array.
const int32_t kPitch[64] = {};

// "Q:3 q:2 A:5": names with frame counts, added in order to a fresh sequence.
void AddAll(PhonemeSequence& sequence, const std::string& script) {
    std::istringstream in(script);
    for (std::string token; in >> token;) {
        // Each token needs its colon: without one, std::stoi would be given the name and throw.
        const size_t colon = token.find(':');
        const std::string name = token.substr(0, colon);
        const int frames = std::stoi(token.substr(colon + 1));
        // The result of Add is not checked, so a refused phoneme shows only as a record missing
        // from Describe.
        sequence.Add(name.c_str(), frames, kPitch);
    }
}

// "Q/0 A/640" — every record's name and samples.
std::string Describe(const PhonemeSequence& sequence) {
    // Shows names and sample counts only; frames, pitch and clock have to be compared separately.
    std::string out;
    for (const PhonemeRecord& r : sequence.Records()) {
        if (!out.empty()) out += ' ';
        out += std::string(PhonemeName(r.phonemeId)) + "/" + std::to_string(r.samples);
    }
    return out;
}

TEST(PhonemeSequence, PausesAndClosuresMergeIntoTheRecordBefore) {
    struct Case {
        const char* added;
        const char* records;
    };
    // 1 frame = 8 ms = 128 samples at 16000 Hz; every sequence starts with a 0-sample pause.
    const Case cases[] = {
        {"Q:2 Q:3", "Q/640"},
        {"A:5 Q:1 Q:2", "Q/0 A/640 Q/384"},
        {"A:5 q:1", "Q/0 A/640 q/128"},
        {"A:5 Q:2 q:1", "Q/0 A/640 Q/384"},  // a closure after a pause lengthens the pause
        {"A:5 q:1 Q:2", "Q/0 A/640 Q/384"},  // a pause after a closure turns it into a pause
        {"A:5 q:1 q:1", "Q/0 A/640 q/256"},
        {"A:5 N:2 A:1", "Q/0 A/640 N/256 A/128"},
        {"k:2 A:3 Q:0", "Q/0 k/256 A/384 Q/0"},
    };
    // Merged durations add up: "Q:2 Q:3" goes into the leading pause as 0 + 256 + 384 = 640. The
    // last case shows that a pause of no frames still gets its own record after a phoneme.
    for (const Case& c : cases) {
        PhonemeSequence sequence(16000);
        AddAll(sequence, c.added);
        EXPECT_EQ(Describe(sequence), c.records) << c.added;
    }
}

TEST(PhonemeSequence, MergingKeepsFramesPitchAndClock) {
    PhonemeSequence sequence(16000);
    const int32_t first[2] = {100, 101}, second[3] = {102, 103, 104};
    ASSERT_EQ(sequence.Add("A", 2, first), 0);
    ASSERT_EQ(sequence.Add("Q", 2, first), 0);
    ASSERT_EQ(sequence.Add("q", 3, second), 0);
    const PhonemeRecord& tail = sequence.Records().back();
    EXPECT_EQ(tail.phonemeId, kPhQ);
    EXPECT_EQ(tail.startFrame, 2);
    EXPECT_EQ(tail.endFrame, 7);
    // The pitch values of both calls must follow each other in time order, one per frame: two from
    // the pause and three from the closure make up frames 2 to 6.
    EXPECT_EQ(std::vector<int32_t>(tail.pitchHz.begin(), tail.pitchHz.end()),
              (std::vector<int32_t>{100, 101, 102, 103, 104}));
    EXPECT_EQ(sequence.FrameCount(), 7);
    // 7 frames of 8 ms. Merging reduces the number of records but not the time they cover.
    EXPECT_EQ(sequence.ClockMs(), 56);
}

TEST(PhonemeSequence, SamplesFollowTheRateRounded) {
    PhonemeSequence sequence(11025);
    ASSERT_EQ(sequence.Add("A", 3, kPitch), 0);  // 24 ms x 11.025 = 264.6
    // Cutting off the fraction would give 264.
    EXPECT_EQ(sequence.Records().back().samples, 265);
}

TEST(PhonemeSequence, NegativeFrameCountDropsThePhonemeButMovesTheClockBack) {
    PhonemeSequence sequence(16000);
    ASSERT_EQ(sequence.Add("s", 9, kPitch), 0);
    EXPECT_EQ(sequence.Add("A", -4, kPitch), -5);  // an overlong consonant left no room
    EXPECT_EQ(Describe(sequence), "Q/0 s/1152");
    // 9 frames put the clock at 72 ms, and -4 frames take back 32. The frame count stays at 9,
    // since the consonant keeps the frames it has.
    EXPECT_EQ(sequence.ClockMs(), 40);
    EXPECT_EQ(sequence.FrameCount(), 9);
    ASSERT_EQ(sequence.Add("k", 2, kPitch), 0);
    // 40 ms / 8 ms = frame 5, inside the span of the "s", which reaches frame 9. Records may
    // therefore overlap in time after a negative count.
    EXPECT_EQ(sequence.Records().back().startFrame, 5);  // the next note starts on time

    // Lengthening a pause by a negative count would shorten time already placed.
    ASSERT_EQ(sequence.Add("Q", 3, kPitch), 0);
    // Here the refusal changes nothing, unlike the -5 above: the clock stays at 56 + 24 = 80 ms
    // and the pause at 3 * 128 = 384 samples.
    EXPECT_EQ(sequence.Add("Q", -2, kPitch), -3);
    EXPECT_EQ(sequence.ClockMs(), 80);
    EXPECT_EQ(sequence.Records().back().samples, 384);
}

TEST(PhonemeSequence, RejectsBadArgumentsWithoutChange) {
    PhonemeSequence sequence(16000);
    EXPECT_EQ(sequence.Add("a", 2, kPitch), -3);  // names match exactly
    EXPECT_EQ(sequence.Add("Xx", 2, kPitch), -3);
    EXPECT_EQ(sequence.Add(nullptr, 2, kPitch), -3);
    EXPECT_EQ(sequence.Add("A", 2, nullptr), -3);
    EXPECT_EQ(sequence.Add("A", 0, nullptr), 0);  // no frames need no pitch
    // Such a count must be refused before any pitch is read, because kPitch has only 64 entries.
    EXPECT_EQ(sequence.Add("A", 1 << 29, kPitch), -3);
    // The one accepted call, with zero frames, is the only one that left a record.
    EXPECT_EQ(Describe(sequence), "Q/0 A/0");
    EXPECT_EQ(PhonemeSequenceAdd(nullptr, "A", 1, kPitch), kVoiceBadArgument);
    EXPECT_EQ(PhonemeSequenceEnd(nullptr), kVoiceBadArgument);
    EXPECT_EQ(PhonemeSequenceDestroy(nullptr), kVoiceBadArgument);
    EXPECT_EQ(PhonemeSequenceCreate(nullptr, nullptr), kVoiceBadArgument);
}

TEST(PhonemeSequence, EndAddsAPauseOnlyAfterAPhoneme) {
    PhonemeSequence sequence(16000);
    // The leading pause already closes an empty sequence, so nothing is added.
    ASSERT_EQ(sequence.End(), 0);
    EXPECT_EQ(Describe(sequence), "Q/0");
    ASSERT_EQ(sequence.Add("A", 2, kPitch), 0);
    ASSERT_EQ(sequence.End(), 0);
    ASSERT_EQ(sequence.End(), 0);
    EXPECT_EQ(Describe(sequence), "Q/0 A/256 Q/0");
    EXPECT_EQ(sequence.Records().back().startFrame, 2);
    ASSERT_EQ(sequence.Add("QQ", 1, kPitch), 0);
    ASSERT_EQ(sequence.End(), 0);
    // A final "QQ" counts as an ending as well, so End adds no pause after it. It also stays a
    // record of its own instead of merging into the pause before.
    EXPECT_EQ(Describe(sequence), "Q/0 A/256 Q/0 QQ/128");
}

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = testing::WriteDictionary(folder_, "engine.vsd",
                                         testing::MakeDescription({"Q k A s A Q", "Q A N A Q"}));
        int32_t error = 0;
        engine_ = VoiceEngineOpen(path_.c_str(), 0x8000, 1, &error, 0);
        // A fatal failure in SetUp keeps the test body from running with a null engine.
        ASSERT_NE(engine_, nullptr) << error;
    }
    // A test may close the engine itself if it then sets engine_ to null; closing null only
    // returns an error code.
    void TearDown() override { VoiceEngineClose(engine_); }

    testing::TempFolder folder_;
    std::string path_;
    VoiceEngine* engine_ = nullptr;
};

TEST_F(EngineTest, LevelIsSetWithinZeroToNineOnly) {
    EXPECT_EQ(engine_->parameters.Level(), 7);
    EXPECT_EQ(engine_->parameters.Working()[0], 1);  // voice mode 1
    EXPECT_EQ(VoiceEngineSetParameter(engine_, 9), kVoiceOk);
    EXPECT_EQ(VoiceEngineSetParameter(engine_, 10), kVoiceBadArgument);
    EXPECT_EQ(VoiceEngineSetParameter(engine_, -1), kVoiceBadArgument);
    EXPECT_EQ(engine_->parameters.Level(), 9);
    // Checked after one accepted and two refused calls: both copies of the parameters must agree
    // whatever the outcome.
    EXPECT_EQ(engine_->parameters.Shadow(), engine_->parameters.Working());
    EXPECT_EQ(VoiceEngineSetParameter(nullptr, 5), kVoiceBadArgument);
    EXPECT_EQ(VoiceEngineClose(nullptr), kVoiceBadArgument);
    EXPECT_EQ(engine_->sampleWidth, 16);
}

TEST_F(EngineTest, SequenceOutlivesItsEngine) {
    PhonemeSequence* sequence = nullptr;
    ASSERT_EQ(PhonemeSequenceCreate(engine_, &sequence), kVoiceOk);
    EXPECT_EQ(sequence->SampleRateHz(), 16000);
    EXPECT_EQ(PhonemeSequenceAdd(sequence, "A", 3, kPitch), kVoiceOk);
    VoiceEngineClose(engine_);
    // Keeps TearDown from closing the same engine twice. The calls that follow must work from what
    // the sequence holds itself.
    engine_ = nullptr;
    EXPECT_EQ(PhonemeSequenceEnd(sequence), kVoiceOk);
    EXPECT_EQ(PhonemeSequenceDestroy(sequence), kVoiceOk);
}

TEST_F(EngineTest, MoreThan389RecordsIsABadArgument) {
    for (int records : {389, 390}) {
        PhonemeSequence sequence(16000);
        // Alternating phonemes never merge: the leading pause plus records - 1 more.
        for (int i = 1; i < records; ++i) ASSERT_EQ(sequence.Add(i % 2 ? "A" : "N", 1, kPitch), 0);
        // Confirms that nothing merged; otherwise the limit would be tested with the wrong number
        // of records.
        ASSERT_EQ(int(sequence.Records().size()), records);
        const int32_t result = VoiceEngineSelectUnits(engine_, &sequence);
        if (records == 389) {
            // Only the argument check is of interest at 389. The small dictionary has no unit with
            // "N A N", so selection may still fail for another reason.
            EXPECT_NE(result, kVoiceBadArgument);
        } else {
            EXPECT_EQ(result, kVoiceBadArgument);
        }
    }
}

TEST_F(EngineTest, SequenceWithoutFramesFails) {
    PhonemeSequence sequence(16000);
    // Without frames no pitch is needed. The sequence still ends up with three records, so it is
    // the missing duration that makes selection fail.
    ASSERT_EQ(sequence.Add("A", 0, nullptr), 0);
    ASSERT_EQ(sequence.End(), 0);
    EXPECT_EQ(VoiceEngineSelectUnits(engine_, &sequence), kVoiceFailure);
}

// An allocation table that says no after a set number of allocations.
struct FailingAllocation {
    // Number of requests still granted. It is static because the table holds plain function
    // pointers, which carry no object.
    static inline int left = 0;
    // With left = 2, two requests succeed and the ones after that return null. Release is not
    // counted, so cleaning up after a failure always works.
    static void* Allocate(size_t bytes) { return left-- > 0 ? original.allocate(bytes) : nullptr; }
    static void Release(void* p, size_t bytes) { original.release(p, bytes); }
    static void* Resize(void* p, size_t o, size_t n) {
        // On refusal the old block is neither freed nor moved, so the caller still owns p.
        return left-- > 0 ? original.resize(p, o, n) : nullptr;
    }
    static inline AllocationTable original{};
};

TEST_F(EngineTest, RunningOutOfMemoryAnywhereIsReportedAndLosesNothing) {
    // Must be saved before the failing table is installed. Otherwise original would point back to
    // these functions and they would call themselves without end.
    FailingAllocation::original = EngineAllocation();
    const AllocationTable failing{&FailingAllocation::Allocate, &FailingAllocation::Release,
                                  &FailingAllocation::Resize};
    // Opening: every allocation in turn fails once; each failure is -5 and
    // leaves nothing mapped.
    bool opened = false;
    for (int budget = 0; budget < 100 && !opened; ++budget) {
        FailingAllocation::left = budget;
        SetEngineAllocation(failing);
        int32_t error = 0;
        VoiceEngine* engine = VoiceEngineOpen(path_.c_str(), 0x8000, 1, &error, 0);
        // Restored before the checks and before the engine is closed, so only the opening itself
        // runs short of memory.
        SetEngineAllocation(FailingAllocation::original);
        if (engine == nullptr) {
            EXPECT_EQ(error, kVoiceFailure) << budget;
            // The fixture's engine keeps one reference to the same file. A count of 2 would mean
            // the failed opening did not give its own back.
            EXPECT_EQ(MappedFileRegistry::Instance().ReferenceCount(path_), 1)
                << budget;  // the fixture's
        } else {
            opened = true;
            VoiceEngineClose(engine);
        }
    }
    // Shows that the loop ended with a success and not by using up its 100 rounds.
    EXPECT_TRUE(opened);

    // Building and selecting: a failed step reports -5 and the sequence
    // keeps what it held.
    bool selected = false;
    for (int budget = 0; budget < 200 && !selected; ++budget) {
        PhonemeSequence* sequence = nullptr;
        FailingAllocation::left = budget;
        SetEngineAllocation(failing);
        int32_t result = PhonemeSequenceCreate(engine_, &sequence);
        std::string before;
        for (const char* name : {"k", "A", "s", "A", "Q"}) {
            // Comes before Describe because sequence may still be null when creation failed.
            if (result != kVoiceOk) break;
            before = Describe(*sequence);
            result = PhonemeSequenceAdd(sequence, name, 4, kPitch);
            if (result != kVoiceOk) {
                EXPECT_EQ(Describe(*sequence), before) << budget;
            }
        }
        // Selection runs under the same remaining budget, so as the budget grows the failure moves
        // from creation through the additions into selection.
        if (result == kVoiceOk) result = VoiceEngineSelectUnits(engine_, sequence);
        SetEngineAllocation(FailingAllocation::original);
        // No other code is acceptable: running out of memory must not be reported as a bad
        // argument.
        EXPECT_TRUE(result == kVoiceOk || result == kVoiceFailure) << budget << " " << result;
        selected = result == kVoiceOk;
        PhonemeSequenceDestroy(sequence);
    }
    EXPECT_TRUE(selected);
    PhonemeSequence sequence(16000);
    AddAll(sequence, "k:4 A:4 s:4 A:4 Q:4");
    // Uses the engine that went through all the failed rounds, now with the normal allocation
    // table.
    EXPECT_EQ(VoiceEngineSelectUnits(engine_, &sequence), kVoiceOk);  // the engine is intact
}

}  // namespace
}  // namespace tovi
