#include "tools/vsdbuild/recording_script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/dictionary_format.h"
#include "tools/vsdbuild/vsd_index.h"

namespace tovi::vsd {
namespace {

bool Has(const std::vector<Triple>& v, Triple t) {
    return std::binary_search(v.begin(), v.end(), t);
}

const std::vector<std::vector<uint8_t>>& Script() {
    static const auto script = GenerateRecordingScript();
    return script;
}

TEST(RecordingScript, RequiredTriplesAreTheContextsLyricsCanProduce) {
    const std::vector<Triple> required = RequiredTriples();
    ASSERT_TRUE(std::is_sorted(required.begin(), required.end()));
    struct Case {
        Triple t;
        bool needed;
    };
    const Case cases[] = {
        {{kPhQ, kPhK, kPhA}, true},   // a mora after a pause
        {{kPhN, kPhTS, kPhU}, true},  // ... after N
        {{kPhO, kPhDY, kPhU}, true},  // ... after a vowel ("dYU" is the only dY mora)
        {{kPhKY, kPhO, kPhQ}, true},  // a mora before a pause
        {{kPhW, kPhO, kPhN}, true},   // ... before N
        {{kPhA, kPhQ, kPhN}, true},   // vowel, pause, N
        {{kPhN, kPhN, kPhN}, true},  {{kPhq, kPhK, kPhA}, true},   // geminate closure
        {{kPhQ, kPhQ, kPhA}, false},                               // pauses merge
        {{kPhA, kPhQ, kPhQ}, false}, {{kPhS, kPhI, kPhQ}, false},  // "s I" is no mora: シ is "sH I"
        {{kPhY, kPhI, kPhA}, false}, {{kPhDY, kPhA, kPhA}, false},
        {{kPhA, kPhN, kPhK}, false},  // ends on a consonant: never looked up
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Has(required, c.t), c.needed)
            << PhonemeNameOf(c.t.a) << " " << PhonemeNameOf(c.t.b) << " " << PhonemeNameOf(c.t.c);
    }
    // 122 moras, each after and before 7 contexts; 330 context triples; 42 geminates.
    EXPECT_EQ(MoraInventory().size(), 122u);
    EXPECT_EQ(required.size(), 122u * 14 + 330 + 42);
}

TEST(RecordingScript, UnitsAreWellFormedAndHoldEveryRequiredTriple) {
    const auto& script = Script();
    ASSERT_FALSE(script.empty());
    EXPECT_LE(script.size(), 1024u);
    std::set<Triple> present;
    for (const auto& unit : script) {
        SCOPED_TRACE(ScriptLine(unit));
        ASSERT_GE(unit.size(), 3u);
        ASSERT_LE(unit.size(), 255u);
        EXPECT_EQ(unit.front(), kPhQ);
        EXPECT_EQ(unit.back(), kPhQ);
        for (size_t i = 0; i + 1 < unit.size(); ++i) {
            EXPECT_FALSE(unit[i] == kPhQ && unit[i + 1] == kPhQ);
            if (unit[i] >= kPhR) {
                EXPECT_TRUE(IsVowel(unit[i + 1]));  // consonant + vowel
            }
            if (unit[i] == kPhq) {
                EXPECT_TRUE(IsSharedWhole(unit[i + 1]) || unit[i + 1] == kPhS ||
                            unit[i + 1] == kPhSH);
            }
        }
        for (size_t i = 0; i + 2 < unit.size(); ++i)
            present.insert({unit[i], unit[i + 1], unit[i + 2]});
    }
    for (const Triple& t : RequiredTriples()) {
        EXPECT_TRUE(present.count(t))
            << PhonemeNameOf(t.a) << " " << PhonemeNameOf(t.b) << " " << PhonemeNameOf(t.c);
    }
    EXPECT_EQ(GenerateRecordingScript(), script);  // the same script on every run
}

TEST(RecordingScript, CoverageCheckFindsGapsAndLongExtensions) {
    auto script = Script();
    auto tables = BuildIndexTables(script);
    ASSERT_TRUE(tables.ok());
    auto bytes = SerializeIndexTables(tables.value());
    auto full = CheckCoverage(IndexReader::Parse(bytes.data(), bytes.size()).value(), script);
    EXPECT_TRUE(full.missing.empty());
    EXPECT_LE(full.worstExtensionRecords, 1000u);

    // Without the first unit some of its triples are gone; with forty copies of
    // one long pause-free unit, a lookup of its triples reaches far to the left.
    const std::vector<uint8_t> dropped = script.front();
    script.erase(script.begin());
    std::vector<uint8_t> longRun = {kPhQ};
    for (int i = 0; i < 30; ++i) longRun.push_back(i % 2 ? kPhA : kPhK);  // (k A) x 15
    longRun.push_back(kPhQ);
    for (int i = 0; i < 40; ++i) script.push_back(longRun);
    tables = BuildIndexTables(script);
    ASSERT_TRUE(tables.ok());
    bytes = SerializeIndexTables(tables.value());
    auto partial = CheckCoverage(IndexReader::Parse(bytes.data(), bytes.size()).value(), script);
    EXPECT_FALSE(partial.missing.empty());
    for (const Triple& t : partial.missing) {
        bool inDropped = false;
        for (size_t i = 0; i + 2 < dropped.size(); ++i) {
            inDropped |= Triple{dropped[i], dropped[i + 1], dropped[i + 2]} == t;
        }
        EXPECT_TRUE(inDropped);
    }
    EXPECT_GT(partial.worstExtensionRecords, 1000u);
    EXPECT_EQ(partial.worstTriple, (Triple{kPhA, kPhK, kPhA}));
}

}  // namespace
}  // namespace tovi::vsd
