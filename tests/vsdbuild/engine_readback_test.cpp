// What the builder writes, read by the engine itself: the shipped dictionary,
// small dictionaries of each encoding, and unit selection over sequences the
// vocal generator can make.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "engine/dictionary_format.h"
#include "engine/voice_engine.h"
#include "tools/vsdbuild/recording_script.h"
#include "tools/vsdbuild/singer.h"
#include "tools/vsdbuild/vsd_reader.h"
#include "tools/vsdbuild/vsd_writer.h"

namespace tovi::vsd {
namespace {

// These tests check one dictionary format from two sides: the builder's own reader and writer, and
// the engine's C-style functions. Open yields an engine, Sequence builds phonemes for it, and
// Render or VoiceEngineSelectUnits takes both. A test declares the engine before its sequences, so
// each sequence is destroyed while its engine is still open. The helpers report failures with
// EXPECT and still return, so callers check the engine for null themselves. The first and last
// tests need the shipped dictionary to have been built beforehand.
const std::string kShipped = std::string(TOVI_DATA_DIR) + "/dic/pelund006b.vsd";

struct EngineCloser {
    void operator()(VoiceEngine* e) const { VoiceEngineClose(e); }
};
struct SequenceDestroyer {
    void operator()(PhonemeSequence* s) const { PhonemeSequenceDestroy(s); }
};
using EnginePtr = std::unique_ptr<VoiceEngine, EngineCloser>;
using SequencePtr = std::unique_ptr<PhonemeSequence, SequenceDestroyer>;

EnginePtr Open(const std::string& path) {
    int32_t error = 0;
    EnginePtr engine(VoiceEngineOpen(path.c_str(), 0x8000, 1, &error, 0));
    // ASSERT would not compile here, as it returns void from the function it stands in.
    EXPECT_NE(engine, nullptr) << path << ": error " << error;
    return engine;
}

// A sequence as the vocal generator adds it: consonants short, vowels and N
// the rest of a 30-frame note, pauses of 10 frames, at a steady 165 Hz.
SequencePtr Sequence(VoiceEngine* engine, const std::vector<uint8_t>& phonemes) {
    PhonemeSequence* raw = nullptr;
    EXPECT_EQ(PhonemeSequenceCreate(engine, &raw), kVoiceOk);
    // Ownership passes to the smart pointer at once, while raw stays in use as a plain alias for
    // the calls below.
    SequencePtr s(raw);
    static const std::vector<int32_t> pitch(64, 165);
    for (size_t i = 0; i < phonemes.size(); ++i) {
        const uint8_t id = phonemes[i];
        if (i == 0 && id == kPhQ) continue;  // the sequence starts with its own pause
        // A mora such as k A takes 8 + 22 = 30 frames. A vowel or N standing alone also gets 22.
        // Consonants are numbered from kPhR upwards, so the first test catches them all.
        const int frames = id >= kPhR ? 8 : id == kPhQ || id == kPhq ? 10 : 22;
        EXPECT_EQ(PhonemeSequenceAdd(raw, VoicePhonemeName(id), frames, pitch.data()), kVoiceOk);
    }
    EXPECT_EQ(PhonemeSequenceEnd(raw), kVoiceOk);
    return s;
}

std::vector<int16_t> Render(VoiceEngine* engine, PhonemeSequence* sequence) {
    std::vector<int16_t> out;
    EXPECT_EQ(VoiceEngineStart(engine, sequence), kVoiceOk);
    int16_t block[4096];
    // Starting from kVoiceMoreData forces a first read. Any other result ends the loop, an error
    // included, but only after the samples delivered with it have been appended.
    for (int32_t result = kVoiceMoreData; result == kVoiceMoreData;) {
        int32_t written = 0;
        result = VoiceEngineRead(engine, block, sizeof block, &written);
        EXPECT_GE(result, 0);
        // The engine counts in bytes, so written / 2 is the number of 16-bit samples.
        out.insert(out.end(), block, block + written / 2);
    }
    return out;
}

TEST(VsdEngineReadback, ShippedDictionaryReadsAsItWasWritten) {
    std::ifstream in(kShipped, std::ios::binary);
    ASSERT_TRUE(in) << kShipped << " was not built";
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    auto reader = DictionaryReader::Parse(bytes);
    ASSERT_TRUE(reader.ok()) << reader.error().message;

    VoiceDictionaryInfo info{};
    char problem[200] = "";
    ASSERT_EQ(VoiceDictionaryInspect(kShipped.c_str(), &info, problem, sizeof problem), kVoiceOk)
        << problem;
    EXPECT_EQ(info.sampleRateHz, 16000u);
    EXPECT_EQ(info.encoding, 0);
    EXPECT_EQ(info.voiceMode, 1);
    // From here on, what the engine counts in the file must agree with what the builder's reader
    // finds in the same file.
    EXPECT_EQ(info.unitCount, reader.value().UnitPhonemes().size());
    EXPECT_EQ(reader.value().UnitPhonemes(), GenerateRecordingScript());  // the script, in order
    EXPECT_EQ(info.listCount, reader.value().Index().ListCount());
    EXPECT_EQ(info.candidateCount, reader.value().Index().CandidateCount());
    // Every phoneme that lyrics can produce has entries.
    for (uint8_t id : {kPhQ, kPhA, kPhI, kPhU, kPhE, kPhO, kPhN})
        EXPECT_GT(info.entriesPerPhoneme[id - kPhQ], 0u);
    // The table starts at kPhQ, hence the subtraction. Only the consonant is looked up, as the
    // loop above takes the vowels.
    for (auto [c, v] : MoraInventory())
        EXPECT_GT(info.entriesPerPhoneme[c - kPhQ], 0u) << VoicePhonemeName(c);
}

TEST(VsdEngineReadback, EveryEncodingSingsTheSameVoice) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(TOVI_BUILD_DIR) / "test-vsd-encodings";
    fs::create_directories(dir);
    DictionaryDescription d;
    // Between them the two units hold each triple of the sequence sung below: Q k A and k A N come
    // from the first, A N s, N s A and s A Q from the second.
    for (const auto& p : std::vector<std::vector<uint8_t>>{{kPhQ, kPhK, kPhA, kPhN, kPhA, kPhQ},
                                                           {kPhQ, kPhA, kPhN, kPhS, kPhA, kPhQ}}) {
        auto unit = SingUnit(p, SingerOptions{});
        ASSERT_TRUE(unit.ok()) << unit.error().message;
        // The units are sung once and shared by all three files, so the renderings can differ only
        // through the encoding.
        d.units.push_back(unit.value());
    }
    std::vector<int16_t> linear;
    for (SampleEncoding encoding :
         {SampleEncoding::kLinear16, SampleEncoding::kMuLaw, SampleEncoding::kMuLawSwapped}) {
        SCOPED_TRACE(static_cast<int>(encoding));
        d.encoding = encoding;
        // The factor is in 65536ths: 58982 / 65536 is about 0.9.
        d.deemphasis = encoding == SampleEncoding::kMuLawSwapped ? 58982 : 0;  // 0.9
        const std::string path =
            (dir / ("voice-" + std::to_string(int(encoding)) + ".vsd")).string();
        ASSERT_TRUE(WriteDictionaryFile(path, d).ok());
        EnginePtr engine = Open(path);
        ASSERT_NE(engine, nullptr);
        SequencePtr s = Sequence(engine.get(), {kPhQ, kPhK, kPhA, kPhN, kPhS, kPhA, kPhQ});
        const std::vector<int16_t> out = Render(engine.get(), s.get());
        ASSERT_GT(out.size(), 8000u);
        // The linear rendering is the reference for the other two, so kLinear16 must stay first in
        // the list.
        if (encoding == SampleEncoding::kLinear16) {
            linear = out;
            continue;
        }
        // The 8-bit encodings come back as the same waveform, up to the
        // quantisation noise of mu-law (about 38 dB below the signal).
        ASSERT_EQ(out.size(), linear.size());
        double signal = 0, noise = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            signal += double(linear[i]) * linear[i];
            // Converting one factor to double first matters: a difference can reach 65535, whose
            // square overflows an int.
            noise += double(out[i] - linear[i]) * (out[i] - linear[i]);
        }
        // 25 dB means the signal has over 316 times the energy of the noise, which leaves about 13
        // dB of margin below the expected 38.
        EXPECT_GT(10 * std::log10(signal / noise), 25.0);
    }
    // Each engine was closed at the end of its pass, so none is still open on these files. A
    // failed ASSERT returns earlier and leaves the directory behind.
    fs::remove_all(dir);
}

TEST(VsdEngineReadback, UnitSelectionCoversScriptUnitsAndLongPhrases) {
    EnginePtr engine = Open(kShipped);
    ASSERT_NE(engine, nullptr);
    // Each recorded unit sung back: the longest stretches a lookup can match.
    std::ifstream in(kShipped, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    auto reader = DictionaryReader::Parse(bytes);
    ASSERT_TRUE(reader.ok()) << reader.error().message;
    for (const auto& unit : reader.value().UnitPhonemes()) {
        SequencePtr s = Sequence(engine.get(), unit);
        // Selection alone is tested, without rendering. EXPECT lets the loop go on and name each
        // unit that fails.
        EXPECT_EQ(VoiceEngineSelectUnits(engine.get(), s.get()), kVoiceOk) << ScriptLine(unit);
    }
    // Phrases of 3 to 12 moras with pauses between some notes.
    std::vector<std::vector<uint8_t>> moras;
    for (auto [c, v] : MoraInventory()) moras.push_back({c, v});
    for (uint8_t v : {kPhA, kPhI, kPhU, kPhE, kPhO, kPhN}) moras.push_back({v});
    // The fixed seed gives the same 400 phrases on every run, so a failure can be repeated.
    uint32_t state = 12345;
    auto next = [&](uint32_t n) {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped before the remainder is taken.
        return (state >> 8) % n;
    };
    for (int phrase = 0; phrase < 400; ++phrase) {
        std::vector<uint8_t> p = {kPhQ};
        const uint32_t count = 3 + next(10);
        for (uint32_t m = 0; m < count; ++m) {
            // No pause is drawn before the first mora, since the phrase already opens with one. A
            // mora follows each pause added here, so two pauses never meet, not even at the end.
            if (m > 0 && next(4) == 0) p.push_back(kPhQ);
            const auto& mora = moras[next(static_cast<uint32_t>(moras.size()))];
            p.insert(p.end(), mora.begin(), mora.end());
        }
        p.push_back(kPhQ);
        SequencePtr s = Sequence(engine.get(), p);
        EXPECT_EQ(VoiceEngineSelectUnits(engine.get(), s.get()), kVoiceOk) << ScriptLine(p);
    }
}

}  // namespace
}  // namespace tovi::vsd
