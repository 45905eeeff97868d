// The engine sings on the shipped dictionary: what a listener would hear is
// measured on the rendered audio — pitch by autocorrelation, length, level
// and smoothness at the joins between units.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/voice_engine.h"

namespace tovi {
namespace {

const std::string kDictionary = std::string(TOVI_DATA_DIR) + "/dic/pelund006b.vsd";
constexpr int kRate = 16000;
constexpr int kFrameSamples = 128;

struct EngineCloser {
    void operator()(VoiceEngine* e) const { VoiceEngineClose(e); }
};
struct SequenceCloser {
    void operator()(PhonemeSequence* s) const { PhonemeSequenceDestroy(s); }
};

struct Phoneme {
    std::string name;
    int frames;
    int hz;
};

// "k:8 A:60@165" — name:frames@Hz; the pitch defaults to the one before.
std::vector<Phoneme> Parse(const std::string& script, int hz) {
    std::vector<Phoneme> out;
    std::istringstream in(script);
    for (std::string token; in >> token;) {
        const size_t colon = token.find(':'), at = token.find('@');
        Phoneme p;
        p.name = token.substr(0, colon);
        p.frames = std::stoi(
            token.substr(colon + 1, at == std::string::npos ? std::string::npos : at - colon - 1));
        if (at != std::string::npos) hz = std::stoi(token.substr(at + 1));
        p.hz = hz;
        out.push_back(p);
    }
    return out;
}

bool IsVowel(const std::string& name) {
    return name == "A" || name == "I" || name == "U" || name == "E" || name == "O";
}
bool IsVoiceless(const std::string& name) {
    for (const char* n : {"k", "kY", "s", "sH", "t", "cH", "tS", "h", "hY", "f", "p", "pY"}) {
        if (name == n) return true;
    }
    return false;
}

class SingAudio : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!std::filesystem::exists(kDictionary)) return;
        int32_t error = 0;
        engine_ = VoiceEngineOpen(kDictionary.c_str(), 0x8000, 1, &error, 0);
        if (engine_) VoiceEngineSetParameter(engine_, 8);  // as the player sets it
    }
    static void TearDownTestSuite() {
        VoiceEngineClose(engine_);
        engine_ = nullptr;
    }
    void SetUp() override {
        if (!std::filesystem::exists(kDictionary))
            GTEST_SKIP() << "the data kit has no " << kDictionary;
        ASSERT_NE(engine_, nullptr) << kDictionary << " does not open";
    }

    // Renders the phonemes (after the leading pause), and returns the samples.
    static std::vector<int16_t> Sing(const std::vector<Phoneme>& phonemes) {
        PhonemeSequence* raw = nullptr;
        EXPECT_EQ(PhonemeSequenceCreate(engine_, &raw), 0);
        std::unique_ptr<PhonemeSequence, SequenceCloser> sequence(raw);
        for (const Phoneme& p : phonemes) {
            std::vector<int32_t> pitch(static_cast<size_t>(std::max(p.frames, 1)), p.hz);
            EXPECT_EQ(PhonemeSequenceAdd(raw, p.name.c_str(), p.frames, pitch.data()), 0) << p.name;
        }
        EXPECT_EQ(PhonemeSequenceEnd(raw), 0);
        std::vector<int16_t> out;
        const int32_t started = VoiceEngineStart(engine_, raw);
        EXPECT_EQ(started, 0);
        if (started != 0) return out;
        std::vector<int16_t> buffer(8000);
        for (;;) {
            int32_t written = 0;
            const int32_t r = VoiceEngineRead(engine_, buffer.data(), 16000, &written);
            EXPECT_GE(r, 0);
            out.insert(out.end(), buffer.begin(), buffer.begin() + written / 2);
            if (r <= 0) break;
        }
        return out;
    }

    static VoiceEngine* engine_;
};

VoiceEngine* SingAudio::engine_ = nullptr;

// Fundamental frequency of x[from, from + n) by normalised autocorrelation,
// refined by a parabola through the peak; octave errors are avoided by
// preferring the shortest lag whose correlation is nearly as high.
double PitchHz(const std::vector<int16_t>& x, size_t from, size_t n) {
    const int minLag = kRate / 600, maxLag = kRate / 60;
    std::vector<double> r(static_cast<size_t>(maxLag + 2), 0.0);
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = from; i < from + n; ++i) {
            const double a = x[i], b = x[i + static_cast<size_t>(lag)];
            xy += a * b;
            xx += a * a;
            yy += b * b;
        }
        r[static_cast<size_t>(lag)] = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
    }
    int best = minLag;
    for (int lag = minLag; lag <= maxLag; ++lag) {
        if (r[lag] > r[best]) best = lag;
    }
    for (int lag = minLag; lag < best; ++lag) {
        if (r[lag] >= 0.9 * r[best] && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
            best = lag;
            break;
        }
    }
    const double a = r[best - 1], b = r[best], c = r[best + 1];
    const double shift = (a - 2 * b + c) != 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0.0;
    return kRate / (best + shift);
}

struct PitchCase {
    const char* vowel;
    int hz;
};

class SustainedVowel : public SingAudio, public ::testing::WithParamInterface<PitchCase> {};

TEST_P(SustainedVowel, SoundsAtThePitchItIsSungAt) {
    const PitchCase c = GetParam();
    // 1.6 s of the vowel between pauses; measure 20 windows of 50 ms in its
    // middle second.
    const auto out = Sing(Parse(std::string("Q:10 ") + c.vowel + ":200 Q:10", c.hz));
    ASSERT_GT(out.size(), static_cast<size_t>(1.5 * kRate));
    const size_t start = static_cast<size_t>(0.3 * kRate);
    double worst = 0;
    for (int w = 0; w < 20; ++w) {
        const double f = PitchHz(out, start + static_cast<size_t>(w) * 800, 800);
        worst = std::max(worst, std::abs(f - c.hz) / c.hz);
    }
    EXPECT_LT(worst, 0.02) << c.vowel << " at " << c.hz << " Hz";
    RecordProperty(std::string(c.vowel) + "_" + std::to_string(c.hz) + "Hz_worst_error_percent",
                   std::to_string(worst * 100));
}

INSTANTIATE_TEST_SUITE_P(SingAudio, SustainedVowel,
                         ::testing::Values(PitchCase{"A", 110}, PitchCase{"A", 165},
                                           PitchCase{"A", 300}, PitchCase{"O", 110},
                                           PitchCase{"I", 165}, PitchCase{"E", 300},
                                           PitchCase{"U", 220}, PitchCase{"N", 165}),
                         [](const auto& info) {
                             return std::string(info.param.vowel) + "_" +
                                    std::to_string(info.param.hz);
                         });

// A phrase as the vocal generator would send it: consonants, vowels, a
// moraic nasal, a pause between notes, a geminate-free melody.
const char* const kPhrase =
    "Q:12@165 k:8 A:42 r:3 A:47@185 O:50@208 k:6 E:44@185 Q:6 s:10 A:40@165 k:6 U:44 r:3 A:47@147 "
    "N:50 m:6 O:44@165 t:5 O:45 Q:20";

TEST_F(SingAudio, PhraseLastsAsLongAsItsFrames) {
    const auto phonemes = Parse(kPhrase, 165);
    int frames = 0;
    for (const auto& p : phonemes) frames += p.frames;
    const auto out = Sing(phonemes);
    // Within one period (at most 1/147 s) per phoneme.
    const double tolerance = static_cast<double>(phonemes.size()) * kRate / 147;
    EXPECT_NEAR(static_cast<double>(out.size()), frames * kFrameSamples, tolerance);
}

TEST_F(SingAudio, NeverClipsAndJoinsAreSmooth) {
    const auto phonemes = Parse(kPhrase, 165);
    const auto out = Sing(phonemes);
    ASSERT_FALSE(out.empty());
    int peak = 0;
    for (int16_t s : out) peak = std::max(peak, std::abs(static_cast<int>(s)));
    EXPECT_LT(peak, 32000) << "the voice reaches full scale";
    EXPECT_GT(peak, 4000) << "the voice is barely audible";

    // The largest step between two samples at the voiced joins, against the
    // largest inside the steady middles of the vowels: joins may not add
    // clicks. Voiceless consonants are noise, whose steps are large by
    // nature; they are left out with a margin of two periods.
    std::vector<char> region(out.size(), 'j');  // 'j' joins and transitions, 's' steady, 'n' noise
    int frame = 0;
    for (const auto& p : phonemes) {
        const size_t a = static_cast<size_t>(frame) * kFrameSamples;
        const size_t b = static_cast<size_t>(frame + p.frames) * kFrameSamples;
        if (IsVowel(p.name) && p.frames >= 30) {
            for (size_t i = a + 10 * kFrameSamples; i < b - 10 * kFrameSamples && i < out.size();
                 ++i)
                region[i] = 's';
        }
        if (IsVoiceless(p.name)) {
            for (size_t i = a > 256 ? a - 256 : 0; i < b + 256 && i < out.size(); ++i)
                region[i] = 'n';
        }
        frame += p.frames;
    }
    int steadyStep = 0, joinStep = 0;
    size_t joinAt = 0;
    for (size_t i = 1; i < out.size(); ++i) {
        const int step = std::abs(out[i] - out[i - 1]);
        if (region[i] == 's') steadyStep = std::max(steadyStep, step);
        if (region[i] == 'j' && step > joinStep) {
            joinStep = step;
            joinAt = i;
        }
    }
    RecordProperty("peak", peak);
    RecordProperty("largest_join_step", joinStep);
    RecordProperty("largest_steady_step", steadyStep);
    ASSERT_GT(steadyStep, 0);
    EXPECT_LE(joinStep, 3 * steadyStep / 2) << "a join jumps by " << joinStep << " at sample "
                                            << joinAt << " where vowels step by " << steadyStep;
}

TEST_F(SingAudio, PausesAloneAreSilenceOfTheirLength) {
    const auto out = Sing(Parse("Q:100@165 Q:25", 165));
    EXPECT_EQ(out.size(), 125u * kFrameSamples);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }));
}

}  // namespace
}  // namespace tovi
