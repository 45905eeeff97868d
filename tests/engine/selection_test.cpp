#include "engine/synthesis_core.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/join_tables.h"
#include "engine/voice_dictionary.h"
#include "tests/engine/engine_fixture.h"

namespace tovi {
namespace {

const int32_t kPitch[64] = {};

class SelectionTest : public ::testing::Test {
  protected:
    // Opens a dictionary of `units` and builds a core on it.
    void Load(const vsd::DictionaryDescription& description) {
        path_ = testing::WriteDictionary(folder_, "selection.vsd", description);
        ASSERT_TRUE(dictionary_.Open(path_));
        ASSERT_TRUE(core_.Init(&dictionary_, nullptr));
    }
    void Load(const std::vector<std::string>& units) { Load(testing::MakeDescription(units)); }

    // Selects units for the phonemes after the leading pause, 5 frames each.
    int32_t Select(const std::string& names) {
        sequence_ = std::make_unique<PhonemeSequence>(16000);
        std::istringstream in(names);
        for (std::string name; in >> name;)
            EXPECT_EQ(sequence_->Add(name.c_str(), 5, kPitch), 0) << name;
        return core_.SelectUnits(*sequence_);
    }

    // "u:e" of every record's first unit and entry, "+u:e" for a second one.
    std::string Assigned() const {
        std::string out;
        for (const PhonemeRecord& r : core_.records) {
            if (!out.empty()) out += ' ';
            out += std::to_string(r.first.unit) + ":" + std::to_string(r.first.entry);
            if (r.twoUnits)
                out += "+" + std::to_string(r.second.unit) + ":" + std::to_string(r.second.entry);
        }
        return out;
    }

    testing::TempFolder folder_;
    std::string path_;
    VoiceDictionary dictionary_;
    SynthesisCore core_;
    std::unique_ptr<PhonemeSequence> sequence_;
};

// Pause, consonant, vowel, pause: the triple at 0 comes from unit 0 and the
// triple at 1 from unit 1, whose candidate starting at 1 has nothing to join
// and is shortened to start at 2, sharing the vowel with unit 0's stretch.
TEST_F(SelectionTest, ShortenedCandidateJoinsThroughTheSharedVowel) {
    vsd::DictionaryDescription d;
    d.units.push_back(testing::MakeUnit("Q k A s A Q", {0, 0, 1235, 0, 0, 0}));
    d.units.push_back(testing::MakeUnit("Q A k A Q", {0, 0, 0, 2470, 0}));
    Load(d);
    ASSERT_EQ(Select("k A Q"), 0);

    ASSERT_EQ(core_.candidates.size(), 4u);
    const UnitCandidate& first = core_.candidates[1];
    const UnitCandidate& second = core_.candidates[2];
    EXPECT_EQ(first.unit, 0);
    EXPECT_EQ(first.start, 0);
    EXPECT_EQ(first.end, 3);
    EXPECT_EQ(first.score, 50 * (0 - 2 * 625));  // a stretch of 3 after the leading pause
    EXPECT_EQ(second.unit, 1);
    EXPECT_EQ(second.start, 2);  // moved right from 1
    EXPECT_EQ(second.entry, 3);
    EXPECT_EQ(second.back, 1);
    EXPECT_TRUE(second.flags & kCandidateJoinShared);
    EXPECT_TRUE(second.flags & kCandidateOnChain);

    // The shared vowel is rendered half from each unit.
    EXPECT_EQ(Assigned(), "0:0 0:1 0:2+1:3 1:4");
    const PhonemeRecord& vowel = core_.records[2];
    ASSERT_FALSE(vowel.first.marks.empty());
    ASSERT_FALSE(vowel.second.marks.empty());
    EXPECT_EQ(vowel.first.marks[0].letter, 'W');
    // Gains: the first run's vowel measured 1235 against a target of 2470;
    // the second run holds only the second half of that vowel, at target.
    EXPECT_FLOAT_EQ(vowel.gain, 2.0f);
    EXPECT_FLOAT_EQ(core_.records[0].gain, 2.0f);
    EXPECT_FLOAT_EQ(vowel.secondGain, 1.0f);
    EXPECT_FLOAT_EQ(core_.records[3].gain, 1.0f);
}

TEST_F(SelectionTest, OneLongStretchBeatsPiecesOfIt) {
    Load({"Q k A s A t O Q", "Q A N A Q"});
    ASSERT_EQ(Select("k A s A t O Q"), 0);
    EXPECT_EQ(Assigned(), "0:0 0:1 0:2 0:3 0:4 0:5 0:6 0:7");
    int onChain = 0;
    for (const UnitCandidate& c : core_.candidates) onChain += (c.flags & kCandidateOnChain) != 0;
    EXPECT_EQ(onChain, 3);  // the two pauses and one stretch
    // The stretch's score is its length term alone: L = 8 after the leading pause.
    EXPECT_EQ(core_.candidates[core_.candidates.back().back].score, 50 * (0 - 2 * 400));
}

TEST_F(SelectionTest, StretchesFromSeveralUnitsCoverASequence) {
    Load({"Q k A s A Q", "Q A N A Q", "Q N A k A Q"});
    ASSERT_EQ(Select("k A N A k A Q"), 0);
    for (const PhonemeRecord& r : core_.records) {
        ASSERT_GE(r.first.unit, 0);
        // Every record is taken from an entry of its own phoneme.
        EXPECT_EQ(core_.UnitPhoneme(r.first.unit, r.first.entry), r.phonemeId);
        if (r.twoUnits) {
            EXPECT_EQ(core_.UnitPhoneme(r.second.unit, r.second.entry), r.phonemeId);
        }
        EXPECT_FALSE(r.first.marks.empty());
        EXPECT_GT(r.gain, 0.0f);
        EXPECT_LE(r.gain, 2.0f);
    }
}

TEST_F(SelectionTest, VoicedJoinsAreMarkedWhereStretchesMeetEndToStart) {
    Load({"Q k A N s A Q", "Q t A Q", "Q m A Q"});
    // N then m, from two units: both sides voiced, both marked.
    ASSERT_EQ(Select("k A N m A Q"), 0);
    ASSERT_EQ(Assigned(), "0:0 0:1 0:2 0:3 2:1 2:2 2:3");
    EXPECT_TRUE(core_.records[3].endsJoined);
    EXPECT_TRUE(core_.records[4].startsJoined);
    EXPECT_FALSE(core_.records[2].endsJoined);  // inside one stretch nothing is marked

    // N into the closure of "t": only the N fades out, since in its own
    // recording N went on into "s", not into a closure.
    ASSERT_EQ(Select("k A N t A Q"), 0);
    ASSERT_EQ(Assigned(), "0:0 0:1 0:2 0:3 1:1 1:2 1:3");
    EXPECT_TRUE(core_.records[3].endsJoined);
    EXPECT_FALSE(core_.records[4].startsJoined);
}

TEST_F(SelectionTest, UncoveredCombinationFindsNoChain) {
    Load({"Q k A s A Q", "Q A N A Q"});
    EXPECT_EQ(Select("p O Q"), -5);
    EXPECT_EQ(Select("k A N Q"), -5);  // "A N Q" is in no unit
}

// One triple lookup may extend its members at most 1000 steps to the left in
// all: a long run of one vowel in both the unit and the sequence passes that.
TEST_F(SelectionTest, LeftExtensionBeyondItsLimitFailsTheSynthesis) {
    std::string run;
    for (int i = 0; i < 60; ++i) run += " A";
    Load({"Q" + run + " Q"});
    EXPECT_EQ(Select(run.substr(0, 20)), 0);  // ten vowels
    EXPECT_EQ(Select(run), -5);
}

TEST_F(SelectionTest, TwoRecordsOrFewerAreLeftForSilence) {
    Load({"Q k A s A Q"});
    EXPECT_EQ(Select("Q"), 0);  // merges into the leading pause
    EXPECT_EQ(core_.recordCount, 1);
    EXPECT_EQ(Select("A"), 0);
    EXPECT_EQ(core_.recordCount, 2);
    EXPECT_EQ(core_.records[1].first.unit, -1);
}

TEST(JoinTables, HoldTheirStatedRows) {
    for (int c = kPhQ; c <= kPhQQ; ++c) {
        EXPECT_EQ(TableAt(kJoinCostTable, kPhQ, c), 0);
        EXPECT_EQ(TableAt(kJoinCostTable, kPhQQ, c), 0);
        for (int v : {kPhA, kPhI, kPhU, kPhE, kPhO, kPhSmallI, kPhSmallU}) {
            const int32_t expected = c == v ? -800 : (c >= kPhA && c <= kPhN ? -999 : -900);
            EXPECT_EQ(TableAt(kJoinCostTable, v, c), expected) << v << " " << c;
        }
    }
    EXPECT_EQ(TableAt(kJoinCostTable, kPhN, kPhN), -100);
    EXPECT_EQ(TableAt(kJoinCostTable, kPhN, kPhM), -150);
    EXPECT_EQ(TableAt(kJoinCostTable, kPhN, kPhY), -200);
    EXPECT_EQ(TableAt(kJoinCostTable, kPhN, kPhK), -500);
    EXPECT_EQ(TableAt(kJoinCostTable, kPhT, kPhT), 200);
    EXPECT_EQ(TableAt(kJoinCostTable, kPhT, kPhK), 150);
    EXPECT_EQ(TableAt(kJoinCostTable, kPhT, kPhSH), 100);
    EXPECT_EQ(TableAt(kJoinCostTable, kPhT, kPhA), -500);
    for (const JoinTable* table : {&kJoinCostTable, &kContextMatchTable, &kOverlapContextTable}) {
        for (int32_t v : *table) {
            EXPECT_GE(v, -999);
            EXPECT_LE(v, 200);
        }
    }
    for (int a = kPhQ; a <= kPhQQ; ++a) {
        EXPECT_EQ(TableAt(kContextMatchTable, a, a), 100);
        EXPECT_EQ(TableAt(kOverlapContextTable, a, a), 100);
        for (int b = kPhQ; b <= kPhQQ; ++b) {
            const int32_t v = TableAt(kContextMatchTable, a, b),
                          w = TableAt(kOverlapContextTable, a, b);
            EXPECT_EQ(v, TableAt(kContextMatchTable, b, a));
            EXPECT_TRUE(v == 50 || v == 60 || v == 70 || v == 80 || v == 100) << a << " " << b;
            EXPECT_TRUE(w == 50 || w == 60 || w == 70 || w == 90 || w == 100) << a << " " << b;
        }
    }
    EXPECT_EQ(TableAt(kContextMatchTable, kPhA, kPhK), 50);
    EXPECT_EQ(TableAt(kContextMatchTable, kPhK, kPhKY), 80);
    EXPECT_EQ(TableAt(kOverlapContextTable, kPhK, kPhKY), 90);
}

TEST(JoinTables, SharingAVowelCostsLittleAndSharingAStopAlmostAll) {
    // The same surroundings for both: a pause before, the shared phoneme's
    // own recorded neighbours after.
    const int32_t vowel = SharedPhonemeJoinCost(kPhA, kPhK, kPhS, kPhK, kPhS);
    const int32_t stop = SharedPhonemeJoinCost(kPhK, kPhA, kPhA, kPhA, kPhA);
    EXPECT_EQ(vowel, -10);
    EXPECT_EQ(stop, -999);
    // Unrelated contexts (50 %) double a negative cost.
    EXPECT_EQ(SharedPhonemeJoinCost(kPhA, kPhK, kPhS, kPhO, kPhQ), -40);
    // End-to-start: a join into "t" where the earlier recording went on with
    // "t" is the best there is; into a vowel it is bad.
    EXPECT_EQ(EndToStartJoinCost(kPhT, kPhA, kPhA, kPhT), 200);
    EXPECT_LT(EndToStartJoinCost(kPhA, kPhK, kPhK, kPhO), -900);
    // A stretch that ends on a closure pays for it.
    EXPECT_EQ(EndToStartJoinCost(kPhT, kPhq, kPhq, kPhT), 200 - 1000);
}

}  // namespace
}  // namespace tovi
