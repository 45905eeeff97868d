// VoiceEngineStart / Read / Stop on a small written dictionary: the read
// protocol, block by block output, silence of the right length, the volume
// level and the two output encodings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_object.h"
#include "engine/engine_output.h"
#include "engine/voice_engine.h"
#include "tests/engine/engine_fixture.h"

namespace tovi {
namespace {

struct EngineCloser {
    void operator()(VoiceEngine* e) const { VoiceEngineClose(e); }
};
struct SequenceCloser {
    void operator()(PhonemeSequence* s) const { PhonemeSequenceDestroy(s); }
};
using EnginePtr = std::unique_ptr<VoiceEngine, EngineCloser>;
using SequencePtr = std::unique_ptr<PhonemeSequence, SequenceCloser>;

class EngineOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = testing::WriteDictionary(
            folder_, "voice.vsd", testing::MakeDescription({"Q A Q", "Q k A s A Q", "Q A I A Q"}));
    }

    EnginePtr Open(int sixteenBit = 1) {
        int32_t error = 0;
        EnginePtr e(VoiceEngineOpen(path_.c_str(), 0x8000, sixteenBit, &error, 0));
        EXPECT_TRUE(e) << "error " << error;
        return e;
    }

    // "A:50 Q:10" — names with frame counts, all at `hz`.
    SequencePtr Sequence(VoiceEngine* e, const std::string& script, int hz = 160) {
        PhonemeSequence* raw = nullptr;
        EXPECT_EQ(PhonemeSequenceCreate(e, &raw), 0);
        SequencePtr s(raw);
        std::vector<int32_t> pitch(4096, hz);
        size_t at = 0;
        while (at < script.size()) {
            const size_t end = std::min(script.find(' ', at), script.size());
            const std::string token = script.substr(at, end - at);
            at = end + 1;
            if (token.empty()) continue;
            const size_t colon = token.find(':');
            const std::string name = token.substr(0, colon);
            EXPECT_EQ(PhonemeSequenceAdd(s.get(), name.c_str(), std::stoi(token.substr(colon + 1)),
                                         pitch.data()),
                      0)
                << token;
        }
        EXPECT_EQ(PhonemeSequenceEnd(s.get()), 0);
        return s;
    }

    // Everything one start yields, read `chunk` bytes at a time.
    static std::vector<uint8_t> ReadAll(VoiceEngine* e, int chunk = 16000) {
        std::vector<uint8_t> out;
        std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
        for (int guard = 0; guard < 100000; ++guard) {
            int32_t written = -1;
            const int32_t r = VoiceEngineRead(e, buffer.data(), chunk, &written);
            EXPECT_GE(r, 0);
            EXPECT_GE(written, 0);
            out.insert(out.end(), buffer.begin(), buffer.begin() + std::max(written, 0));
            if (r <= 0) break;
        }
        return out;
    }

    testing::TempFolder folder_;
    std::string path_;
};

TEST_F(EngineOutput, ReadHandsOutTheSequenceThenReportsTheEnd) {
    EnginePtr e = Open();
    ASSERT_TRUE(e);
    SequencePtr s = Sequence(e.get(), "k:8 A:60 s:10 A:60 Q:20");
    uint8_t byte = 0;
    int32_t written = -1;
    // Idle: nothing to read.
    EXPECT_EQ(VoiceEngineRead(e.get(), &byte, 1, &written), 0);
    EXPECT_EQ(written, 0);

    ASSERT_EQ(VoiceEngineStart(e.get(), s.get()), 0);
    EXPECT_EQ(VoiceEngineRead(e.get(), nullptr, 0, &written), 1);  // a count of 0 copies nothing
    EXPECT_EQ(written, 0);
    const std::vector<uint8_t> whole = ReadAll(e.get());
    // 158 frames of 128 samples, give or take a period per phoneme.
    EXPECT_NEAR(static_cast<double>(whole.size()) / 2, 158 * 128, 6 * 100);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(VoiceEngineRead(e.get(), &byte, 1, &written), 0);
        EXPECT_EQ(written, 0);
    }

    // A start always begins again, and reading in small pieces gives the
    // same bytes as reading in large ones.
    ASSERT_EQ(VoiceEngineStart(e.get(), s.get()), 0);
    EXPECT_EQ(ReadAll(e.get(), 333), whole);
    EXPECT_EQ(VoiceEngineRead(nullptr, &byte, 1, &written), kVoiceBadArgument);
    EXPECT_EQ(VoiceEngineStart(e.get(), nullptr), kVoiceBadArgument);
}

TEST_F(EngineOutput, LongSequenceRendersBlockByBlock) {
    EnginePtr e = Open();
    ASSERT_TRUE(e);
    // About 20 s: several blocks of 180224 bytes.
    std::string script;
    for (int i = 0; i < 25; ++i) script += "k:8 A:50 s:10 A:30 Q:2 ";
    SequencePtr s = Sequence(e.get(), script);
    ASSERT_EQ(VoiceEngineStart(e.get(), s.get()), 0);
    // Start renders the first block alone.
    const int32_t firstBlock = e->pendingBytes;
    EXPECT_GE(firstBlock, 0x2C000);
    EXPECT_LT(firstBlock, 0x3C000);
    std::vector<uint8_t> buffer(1 << 20);
    int32_t written = 0;
    // One read renders as many further blocks as its count needs.
    EXPECT_EQ(VoiceEngineRead(e.get(), buffer.data(), firstBlock + 1000, &written), 1);
    EXPECT_EQ(written, firstBlock + 1000);
    const std::vector<uint8_t> rest = ReadAll(e.get(), 1 << 20);
    EXPECT_NEAR(static_cast<double>(written + rest.size()) / 2, 25 * 100 * 128, 25 * 4 * 100);
}

TEST_F(EngineOutput, StopAbandonsWhatIsNotRenderedYet) {
    EnginePtr e = Open();
    ASSERT_TRUE(e);
    std::string script;
    for (int i = 0; i < 25; ++i) script += "k:8 A:50 s:10 A:30 Q:2 ";
    SequencePtr s = Sequence(e.get(), script);
    ASSERT_EQ(VoiceEngineStart(e.get(), s.get()), 0);
    EXPECT_EQ(VoiceEngineStop(e.get()), 0);
    EXPECT_LE(ReadAll(e.get()).size(), 0x3C000u);  // at most the block already rendered
    EXPECT_EQ(VoiceEngineStop(nullptr), kVoiceBadArgument);
}

TEST_F(EngineOutput, PausesAloneRenderSilenceOfTheirLength) {
    EnginePtr e = Open();
    ASSERT_TRUE(e);
    for (int hz : {160, 0}) {
        // 125 + 40 frames of pause merge into the leading pause: 165 × 128 samples.
        SequencePtr s = Sequence(e.get(), "Q:125 Q:40", hz);
        // A negative length that would shorten the pause is refused and leaves it as it was.
        std::vector<int32_t> pitch(8, hz);
        EXPECT_NE(PhonemeSequenceAdd(s.get(), "Q", -20, pitch.data()), 0);
        ASSERT_EQ(VoiceEngineStart(e.get(), s.get()), 0) << hz;
        const std::vector<uint8_t> out = ReadAll(e.get());
        EXPECT_EQ(out.size(), 165u * 128 * 2) << hz;
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; })) << hz;
    }
}

int Peak(const std::vector<uint8_t>& pcm) {
    int peak = 0;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        peak = std::max(peak, std::abs(static_cast<int16_t>(pcm[i] | (pcm[i + 1] << 8))));
    }
    return peak;
}

TEST_F(EngineOutput, VolumeLevelAppliesFromTheNextStart) {
    EnginePtr e = Open();
    ASSERT_TRUE(e);
    SequencePtr s = Sequence(e.get(), "A:60 Q:10");
    ASSERT_EQ(VoiceEngineSetParameter(e.get(), 8), 0);
    ASSERT_EQ(VoiceEngineStart(e.get(), s.get()), 0);
    const int peak8 = Peak(ReadAll(e.get()));
    ASSERT_EQ(VoiceEngineSetParameter(e.get(), 9), 0);
    EXPECT_EQ(VoiceEngineSetParameter(e.get(), 10), kVoiceBadArgument);  // level stays 9
    ASSERT_EQ(VoiceEngineStart(e.get(), s.get()), 0);
    const int peak9 = Peak(ReadAll(e.get()));
    ASSERT_GT(peak8, 1000);
    EXPECT_NEAR(static_cast<double>(peak9) / peak8, 65280.0 / 46080.0, 0.01);
}

TEST_F(EngineOutput, MuLawEngineWritesOneByteASample) {
    EnginePtr linear = Open(1);
    EnginePtr mulaw = Open(0);
    ASSERT_TRUE(linear && mulaw);
    SequencePtr s = Sequence(linear.get(), "A:60 Q:10");
    ASSERT_EQ(VoiceEngineStart(linear.get(), s.get()), 0);
    const std::vector<uint8_t> pcm = ReadAll(linear.get());
    ASSERT_EQ(VoiceEngineStart(mulaw.get(), s.get()), 0);
    const std::vector<uint8_t> law = ReadAll(mulaw.get());
    ASSERT_EQ(law.size() * 2, pcm.size());
    // The same samples, encoded.
    for (size_t i = 0; i < law.size(); ++i) {
        const int16_t x = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
        ASSERT_EQ(law[i], EncodeMuLaw(x)) << i;
    }
}

}  // namespace
}  // namespace tovi
