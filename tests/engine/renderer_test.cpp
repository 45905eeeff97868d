// The wave renderer on hand-made commands and samples: tapers, the overlap-add
// of periods, noise fitted by splicing and looping, gains, encodings, blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "engine/command_stream.h"
#include "engine/engine_output.h"
#include "engine/tapers.h"
#include "engine/wave_renderer.h"

namespace tovi {
namespace {

// Keeps the recording in memory for the renderer. Offsets and counts arrive in bytes and are
// halved here, since a sample takes two bytes.
class VectorSource : public SampleSource {
  public:
    explicit VectorSource(std::vector<int16_t> wave) : wave_(std::move(wave)) {}
    bool ReadSamples(uint32_t byteOffset, uint32_t byteCount, int16_t* dest) const override {
        const size_t first = byteOffset / 2, count = byteCount / 2;
        // A range that runs past the end is refused whole, with dest untouched. The rejection test
        // below depends on this to make Begin fail.
        if (first + count > wave_.size()) return false;
        std::memcpy(dest, wave_.data() + first, count * 2);
        return true;
    }

  private:
    std::vector<int16_t> wave_;
};

// w_L[k] computed here from its definition, independently of the tables.
int W(int L, int k) {
    // The ends are exact: k = 0 gives 512 * 2 = 1024, full weight, and k = L + 1 gives 512 * (1 -
    // 1) = 0. Halfway, W(7, 4) is 512.
    return static_cast<int>(std::lround(512.0 * (1 + std::cos(std::numbers::pi * k / (L + 1)))));
}
int Mul(int x, int w) {
    // Weights are in 1/1024 units. Adding 512 before the shift rounds to nearest, halves upwards:
    // Mul(3, 512) is 2048 >> 10 = 2. Expected sums below round each product on its own before
    // adding, so combining them first could differ by one.
    return (x * w + 512) >> 10;
}

// Positions are given in samples and stored in bytes. first and second are the sample counts
// before and after the centre, so Segment(180, 90, 90) has offset 360 and its centre at sample
// 270. An amplitude of 1024 leaves the level unchanged.
SegmentFields Segment(uint32_t startSample, int first, int second, int amplitude = 1024) {
    SegmentFields s;
    s.amplitude = static_cast<uint16_t>(amplitude);
    s.offsetBytes = startSample * 2;
    s.first = static_cast<uint16_t>(first);
    s.second = static_cast<uint16_t>(second);
    return s;
}

// Renders the whole stream (16-bit output) and returns its samples.
std::vector<int16_t> RenderAll(const CommandStream& stream, const SampleSource& source,
                               int level = 7, uint32_t rate = 16000, int* blocks = nullptr) {
    WaveRenderer r;
    r.Init(rate, false, false, 0);
    uint32_t bytes = 0;
    std::vector<int16_t> out;
    // Captures bytes by reference, so each call appends the size reported by the latest Begin or
    // RenderNext. It has to run once after each of them, before the next block is asked for.
    auto take = [&] {
        const size_t n = bytes / 2;
        const size_t at = out.size();
        out.resize(at + n);
        std::memcpy(out.data() + at, r.Output(), n * 2);
    };
    // Begin already renders the first block, which is why it is taken before the loop and the
    // count starts at 1. EXPECT is used because ASSERT cannot return from a function that yields a
    // value.
    EXPECT_TRUE(r.Begin(stream.Data(), stream.ByteCount(), &source, level, bytes));
    take();
    int count = 1;
    while (r.HasMore()) {
        EXPECT_TRUE(r.RenderNext(bytes));
        take();
        ++count;
    }
    if (blocks) *blocks = count;
    return out;
}

// Neighbouring values differ whenever step is not zero, so a result taken one sample too early or
// too late shows up. Ramp(3, 100, 3) is 100, 103, 106.
std::vector<int16_t> Ramp(int n, int from, int step) {
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[i] = static_cast<int16_t>(from + i * step);
    return v;
}

TEST(Tapers, FallFromFullToZeroAndRiseAndFallAddToOne) {
    for (int L : kTaperLengths) {
        const Taper& t = TaperOf(L);
        ASSERT_EQ(t.length, L);
        EXPECT_EQ(t.w[0], 1024);
        EXPECT_EQ(t.w[L + 1], 0);
        for (int k = 0; k <= L + 1; ++k) EXPECT_EQ(t.w[k], W(L, k)) << "L=" << L << " k=" << k;
        // The two indexes add up to L + 1, so their cosines cancel and the exact sum is 1024. Each
        // entry is rounded separately, which is why a difference of 1 is allowed.
        for (int j = 0; j < L; ++j) EXPECT_NEAR(t.w[j + 1] + t.w[L - j], 1024, 1);
    }
}

TEST(Tapers, LengthChosenByJoinSize) {
    // Pairs sit on both sides of each threshold. From 16 up, the length is one less than the
    // largest multiple of 16 not above the join size, and it stops growing at 95; below 16 it
    // stays at 7.
    const std::pair<int, int> cases[] = {{0, 7},   {15, 7},  {16, 15}, {31, 15},  {32, 31},
                                         {47, 31}, {48, 47}, {63, 47}, {64, 63},  {79, 63},
                                         {80, 79}, {95, 79}, {96, 95}, {9000, 95}};
    for (auto [v, L] : cases) EXPECT_EQ(ChooseTaperLength(v), L) << v;
}

TEST(Tapers, CrossFadeTableHasNineEntriesAt8000HzAndSeventeenAt16000Hz) {
    // The length leaves out the two end entries, w[0] and w[L + 1], so 2 is added to get the table
    // size: lengths 7 and 15 give 9 and 17.
    EXPECT_EQ(CrossFadeTaper(8000).length + 2, 9);
    EXPECT_EQ(CrossFadeTaper(11025).length + 2, 9);
    EXPECT_EQ(CrossFadeTaper(16000).length + 2, 17);
    EXPECT_EQ(CrossFadeTaper(22050).length + 2, 17);
}

// Two periodic units with 80-sample periods and 90 samples each side of the
// centre: v = 80, L = 79, R = 80.
TEST(Renderer, PeriodOverlapAddsFallingRightHalfAndRisingLeftHalf) {
    std::vector<int16_t> wave = Ramp(180, 100, 3);  // C: samples 0..179
    auto n = Ramp(180, -5000, 7);                   // N: samples 180..359
    wave.insert(wave.end(), n.begin(), n.end());
    VectorSource source(wave);
    CommandStream s;
    ASSERT_TRUE(s.AddSegment(kCommandPeriod, Segment(0, 90, 90), 80));
    ASSERT_TRUE(s.AddSegment(kCommandPeriod, Segment(180, 90, 90), 80));
    auto out = RenderAll(s, source);
    ASSERT_EQ(out.size(), 160u);
    auto C = [&](int i) { return wave[i]; };
    auto N = [&](int i) { return wave[180 + i]; };
    // The period starts on C's centre sample at full weight. N's rise has 79 places in an
    // 80-sample period, so it begins one place later.
    EXPECT_EQ(out[0], C(90));
    for (int j = 1; j < 80; ++j) {
        // C's 80 samples after its centre, falling over the last 79; N's 79
        // samples before its centre, rising.
        const int expected = Mul(C(90 + j), W(79, j)) + Mul(N(11 + j - 1), W(79, 79 - (j - 1)));
        EXPECT_EQ(out[j], expected) << j;
    }
}

TEST(Renderer, ZeroAmplitudePeriodFadesTheNextPeriodIn) {
    std::vector<int16_t> wave(400, 8000);
    VectorSource source(wave);
    CommandStream s;
    // Amplitude 0 mutes the segment but its period still takes 100 samples of output, so the
    // second period starts at place 100.
    ASSERT_TRUE(s.AddSegment(kCommandPeriod, Segment(0, 160, 160, 0), 100));
    ASSERT_TRUE(s.AddSegment(kCommandPeriod, Segment(0, 100, 100), 100));
    auto out = RenderAll(s, source);
    ASSERT_EQ(out.size(), 200u);
    // L = 95 for v = min(100, 160, 100): silent up to the last 95 places, then
    // rising, monotonically, to nearly the full level.
    for (int j = 0; j < 5; ++j) EXPECT_EQ(out[j], 0);
    for (int j = 6; j < 100; ++j) EXPECT_GE(out[j], out[j - 1]);
    EXPECT_GT(out[99], 7900);
    // The first sample of the second period is its centre sample, which carries no taper.
    EXPECT_EQ(out[100], 8000);
}

// An unvoiced unit with 200 usable samples (A = total − L = 200) before a
// periodic unit.
struct NoiseCase {
    // The command's full length, transition included. With L = 7 the part to fill is T = length -
    // 7, so 100, 207, 500 and 1500 give 93, 200, 493 and 1493.
    int length;
    // Picks the expected result in the test and labels a failure; the renderer never sees it. A
    // text other than "copy" or "splice", such as "long loop", is checked as a loop.
    const char* how;
};

class NoiseFitting : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(NoiseFitting, OutputKeepsTheCommandLengthAndStartsWithTheRecording) {
    const int total = 207;
    std::vector<int16_t> wave = Ramp(total, 10, 10);
    // A silent vowel adds nothing to the transition, so what remains there is the noise's falling
    // side alone.
    std::vector<int16_t> vowel(200, 0);
    wave.insert(wave.end(), vowel.begin(), vowel.end());
    VectorSource source(wave);
    CommandStream s;
    // The halves 100 and 107 add up to the 207 recorded samples, of which the last 7 are kept back
    // for the transition.
    ASSERT_TRUE(s.AddSegment(kCommandUnvoiced, Segment(0, 100, 107),
                             static_cast<uint16_t>(GetParam().length)));
    ASSERT_TRUE(s.AddSegment(kCommandPeriod, Segment(total, 100, 100), 80));
    auto out = RenderAll(s, source);
    // The noise (its length), then the 80-sample period.
    ASSERT_EQ(out.size(), static_cast<size_t>(GetParam().length + 80)) << GetParam().how;
    auto C = [&](int i) { return wave[i]; };
    const int L = 7;
    const std::string how = GetParam().how;
    if (how == "copy") {
        // T = A: the recording as it is.
        for (int i = 0; i < 200; ++i) EXPECT_EQ(out[i], C(i)) << i;
    } else if (how == "splice") {
        // T = 93 < 2A − L: spliced. 43 samples, a 7-sample join, 43 samples
        // from the end part, then the transition.
        for (int i = 0; i < 43; ++i) EXPECT_EQ(out[i], C(i)) << i;
        // The join fades from C(43..49) to C(149..155). Weight indexes j + 1 and 7 - j add up to
        // 8, so the two sides sum to full level within rounding. The end part starts at 149 so
        // that, after 7 + 43 samples, it stops at C(198), where the transition takes over with
        // C(199).
        for (int j = 0; j < L; ++j) {
            EXPECT_EQ(out[43 + j], Mul(C(43 + j), W(7, j + 1)) + Mul(C(149 + j), W(7, 7 - j))) << j;
        }
        for (int i = 0; i < 43; ++i) EXPECT_EQ(out[50 + i], C(156 + i)) << i;
    } else {
        // T = 493 ≥ 2A − L: looped. The first A − L samples as recorded, then
        // a join back to the start, and the recording again.
        for (int i = 0; i < 193; ++i) EXPECT_EQ(out[i], C(i)) << i;
        // The falling side runs over C(192..198) while the start of the recording, C(0..6), rises
        // under it. The seven samples used up by the join are why the next loop resumes at C(7).
        for (int j = 0; j < L; ++j) {
            EXPECT_EQ(out[193 + j], Mul(C(192 + j), W(7, j + 1)) + Mul(C(j), W(7, 7 - j))) << j;
        }
        // 186 samples bring the recording from C(7) to C(192), the end of one pass. The output
        // between there and the transition is not compared.
        for (int i = 0; i < 186; ++i) EXPECT_EQ(out[200 + i], C(7 + i)) << i;
    }
    // The transition: C's last samples falling into the vowel (silent here).
    const int t = GetParam().length - L;
    for (int j = 0; j < L; ++j) EXPECT_EQ(out[t + j], Mul(C(total - L - 1 + j), W(7, j + 1))) << j;
}

// The turning point between splice and loop is 2 * 200 - 7 = 393: T = 93 lies below it, T = 493
// and T = 1493 lie above it, and the last of these needs several passes.
INSTANTIATE_TEST_SUITE_P(Renderer, NoiseFitting,
                         ::testing::Values(NoiseCase{100, "splice"}, NoiseCase{500, "loop"},
                                           NoiseCase{207, "copy"}, NoiseCase{1500, "long loop"}));

TEST(Renderer, SilenceBeforeABurstOutputsTheBurstOnsetAsRecorded) {
    std::vector<int16_t> wave = Ramp(60, 1000, 50);
    wave.resize(300, 0);
    VectorSource source(wave);
    CommandStream s;
    ASSERT_TRUE(s.AddSilence(50));
    ASSERT_TRUE(s.AddSegment(kCommandBurst, Segment(0, 20, 40), 60));
    // Samples from 100 on are zero, so this period ends the stream without adding sound of its
    // own.
    ASSERT_TRUE(s.AddSegment(kCommandPeriod, Segment(100, 80, 80), 80));
    auto out = RenderAll(s, source);
    ASSERT_EQ(out.size(), 50u + 60u + 80u);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(out[i], 0);
    // Silence before the burst must not cause a fade-in, which would blunt the onset. The 40
    // samples after the centre are left out because they lead into the next period.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(out[50 + i], wave[i]) << i;  // first part, as it is
}

TEST(Renderer, CrossFadeMovesFromOneSegmentToTheNext) {
    // Each segment is constant, so an output value directly shows the mix: 4000 is all C, -4000 is
    // all N, and the sign tells which side prevails.
    std::vector<int16_t> wave(200, 4000);
    wave.resize(400, -4000);
    VectorSource source(wave);
    CommandStream s;
    ASSERT_TRUE(s.OpenPeriods(Segment(0, 100, 100), 80));
    // Starts at 1 because OpenPeriods already stored the first of the six periods. With the N
    // command after them the output has 7 * 80 samples.
    for (int k = 1; k < 6; ++k) ASSERT_TRUE(s.AddPeriodItem(80));
    s.ClosePeriods();
    ASSERT_TRUE(s.AddSegment(kCommandPeriod, Segment(200, 100, 100), 80));
    auto out = RenderAll(s, source);
    ASSERT_EQ(out.size(), 7u * 80);
    // The sample just after each period's start: C alone at first, then a
    // mix sliding towards N.
    EXPECT_EQ(out[0], 4000);
    for (int k = 1; k < 6; ++k) EXPECT_LT(out[80 * k], out[80 * (k - 1)]) << k;
    // By the last of C's six periods N already outweighs C, although N's own command has not
    // begun.
    EXPECT_LT(out[80 * 5], 0);
    EXPECT_EQ(out[80 * 6], -4000);
}

TEST(Renderer, LevelGainAndAmplitudeScaleEverySample) {
    std::vector<int16_t> wave(200, 1000);
    VectorSource source(wave);
    // Level 7 leaves samples as they are. The other values follow from its gain, for example 1000
    // at level 8 becomes 1406.
    const std::pair<int, int> cases[] = {{7, 1000}, {8, 1406}, {9, 1992}, {0, 85}};
    for (auto [level, expected] : cases) {
        CommandStream s;
        ASSERT_TRUE(s.AddSegment(kCommandPeriod, Segment(0, 100, 100), 50));
        ASSERT_TRUE(s.AddSegment(kCommandPeriod, Segment(0, 100, 100), 50));
        auto out = RenderAll(s, source, level);
        // For a 50-sample period L is 47, so the next period's rise starts at place 3. Sample 1
        // still comes from one segment and shows the gain without any taper.
        EXPECT_EQ(out[1], expected) << "level " << level;
    }
    // Level 9 against level 8 is 65280 / 46080 (in Q10 steps).
    EXPECT_NEAR(ScaleSample(10000, LevelGain(9), 1024) /
                    static_cast<double>(ScaleSample(10000, LevelGain(8), 1024)),
                65280.0 / 46080.0, 0.001);
    // Half amplitude, and the limit that keeps every sample within 16 bits.
    EXPECT_EQ(ScaleSample(1000, LevelGain(7), 512), 500);
    EXPECT_EQ(ScaleSample(32767, LevelGain(9), 2048), 32767);
    // The limit is symmetric, so the most negative input comes out as -32767, not -32768.
    // EncodeSamples, tested below, does go down to -32768.
    EXPECT_EQ(ScaleSample(-32768, LevelGain(9), 4096), -32767);
}

TEST(OutputStage, MuLawFollowsG711) {
    // The code's bits are inverted, so zero is 0xFF and the loudest positive value 0x80. The top
    // bit alone carries the sign: 1000 and -1000 give 0xCE and 0x4E. Beyond 32124 the input is
    // clipped, so 32767 shares its code.
    const std::pair<int, uint8_t> cases[] = {
        {0, 0xFF},      {8, 0xFE},    {32124, 0x80}, {32767, 0x80}, {-32124, 0x00},
        {-32768, 0x00}, {1000, 0xCE}, {-1000, 0x4E}, {100, 0xF2},   {4000, 0xAF}};
    for (auto [x, code] : cases) EXPECT_EQ(EncodeMuLaw(x), code) << x;
}

TEST(OutputStage, MuLawRendererWritesOneByteASample) {
    std::vector<int16_t> wave(200, 1000);
    VectorSource source(wave);
    CommandStream s;
    ASSERT_TRUE(s.AddSilence(10));
    ASSERT_TRUE(s.AddSegment(kCommandPeriod, Segment(0, 100, 100), 50));
    ASSERT_TRUE(s.AddSegment(kCommandPeriod, Segment(0, 100, 100), 50));
    WaveRenderer r;
    r.Init(16000, true, false, 0);
    uint32_t bytes = 0;
    ASSERT_TRUE(r.Begin(s.Data(), s.ByteCount(), &source, 7, bytes));
    // 10 + 50 + 50 samples at one byte each; 16-bit output would need 220 bytes.
    ASSERT_EQ(bytes, 110u);
    // Silence must be encoded too: a zero byte would be the loudest negative value. Byte 11 below
    // is the second sample of the first period, at 1000.
    EXPECT_EQ(r.Output()[0], 0xFF);
    EXPECT_EQ(r.Output()[11], 0xCE);
}

TEST(OutputStage, DeEmphasisIsAFirstOrderRecursion) {
    int32_t x[] = {1000, 0, 0, 0, 30000, 30000};
    int32_t state = 0;
    // A coefficient of 32768 adds half of the previous output: 30000 + 62 = 30062, then 30000 +
    // 15031 = 45031, which is limited.
    DeEmphasize(x, 6, 32768, state);
    EXPECT_EQ(x[0], 1000);
    EXPECT_EQ(x[1], 500);
    EXPECT_EQ(x[2], 250);
    EXPECT_EQ(x[3], 125);
    EXPECT_EQ(x[4], 30062);
    EXPECT_EQ(x[5], 32767);  // limited to 16 bits
    // The state carries the limited output, not 45031, into the next call, so splitting a signal
    // into blocks does not change the result.
    EXPECT_EQ(state, 32767);
}

TEST(OutputStage, SixteenBitOutputSaturatesInsteadOfWrapping) {
    int32_t x[] = {40000, -40000, 1234};
    uint8_t out[6];
    EncodeSamples(x, 3, false, out);
    int16_t y[3];
    std::memcpy(y, out, 6);
    EXPECT_EQ(y[0], 32767);
    EXPECT_EQ(y[1], -32768);
    EXPECT_EQ(y[2], 1234);
}

TEST(Renderer, BlocksEndPastTheBlockSizeAndTheBufferStartsAtItsUsualSize) {
    VectorSource source({0, 0});
    CommandStream s;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(s.AddSilence(60000));  // 600000 bytes of 16-bit output
    WaveRenderer r;
    r.Init(16000, false, false, 0);
    uint32_t bytes = 0;
    ASSERT_TRUE(r.Begin(s.Data(), s.ByteCount(), &source, 7, bytes));
    EXPECT_GE(bytes, WaveRenderer::kBlockBytes);
    // A block closes only once it has reached kBlockBytes, so it may overshoot by a command
    // already begun: here 60000 samples of two bytes, plus some work space.
    EXPECT_LT(bytes, WaveRenderer::kBlockBytes + 2 * 60000 + 2 * WaveRenderer::kWorkSamples);
    EXPECT_GE(r.OutputCapacity(), WaveRenderer::kInitialOutputBytes);
    size_t total = bytes;
    while (r.HasMore()) {
        ASSERT_TRUE(r.RenderNext(bytes));
        total += bytes;
    }
    // The block sizes must add up to the whole stream, so nothing is lost or rendered twice at a
    // block border.
    EXPECT_EQ(total, 600000u);
}

// Inputs beyond what recordings produce still render, without overflow.
TEST(Renderer, LongPeriodsAndHalfSegmentsRenderInFull) {
    std::vector<int16_t> wave = Ramp(30000, -15000, 1);
    VectorSource source(wave);
    CommandStream s;
    // The period of 20000 is longer than the 15000 samples after the centre, so the recording runs
    // out before the next period starts.
    ASSERT_TRUE(s.AddSegment(kCommandPeriod, Segment(0, 10000, 15000), 20000));
    ASSERT_TRUE(s.AddSegment(kCommandPeriod, Segment(0, 10000, 15000), 20000));
    ASSERT_TRUE(s.AddSegment(kCommandUnvoiced, Segment(0, 12000, 12000), 30000));
    ASSERT_TRUE(s.AddSegment(kCommandPeriod, Segment(0, 10000, 15000), 9000));
    auto out = RenderAll(s, source);
    ASSERT_EQ(out.size(), 20000u + 20000u + 30000u + 9000u);
    // The first period: C's 15000 samples after its centre, then zeros up to
    // the next period's fade-in.
    for (int j = 0; j < 14905; ++j) ASSERT_EQ(out[j], wave[10000 + j]) << j;
    for (int j = 15000; j < 19905; ++j) ASSERT_EQ(out[j], 0) << j;
}

TEST(Renderer, RejectsAnEmptyStreamAndSamplesOutsideTheWaveData) {
    VectorSource source(std::vector<int16_t>(100, 0));
    WaveRenderer r;
    r.Init(16000, false, false, 0);
    // A non-zero start value makes it visible that a failed Begin sets the count to 0.
    uint32_t bytes = 7;
    CommandStream empty;
    EXPECT_FALSE(r.Begin(empty.Data(), empty.ByteCount(), &source, 7, bytes));
    EXPECT_EQ(bytes, 0u);
    CommandStream beyond;
    // Needs samples 90 to 109 of a 100-sample wave, so ReadSamples refuses.
    ASSERT_TRUE(beyond.AddSegment(kCommandPeriod, Segment(90, 10, 10), 80));
    EXPECT_FALSE(r.Begin(beyond.Data(), beyond.ByteCount(), &source, 7, bytes));
    EXPECT_FALSE(r.HasMore());
}

TEST(Renderer, UnknownCodeEndsTheStream) {
    VectorSource source(std::vector<int16_t>(100, 0));
    CommandStream s;
    ASSERT_TRUE(s.AddSilence(100));
    ASSERT_TRUE(s.AddSilence(100));
    std::vector<uint8_t> bytes(s.Data(), s.Data() + s.ByteCount());
    // A silence command takes 4 bytes, so the second one begins at byte 4. Begin still succeeds
    // and delivers the 100 samples, 200 bytes, that came before.
    bytes[4] = 0x55;  // the second command's code
    WaveRenderer r;
    r.Init(16000, false, false, 0);
    uint32_t out = 0;
    ASSERT_TRUE(r.Begin(bytes.data(), bytes.size(), &source, 7, out));
    EXPECT_EQ(out, 200u);
    EXPECT_FALSE(r.HasMore());
}

TEST(CommandStream, CommandsKeepTheirFieldsAndCount) {
    CommandStream s;
    ASSERT_TRUE(s.AddSilence(1234));
    ASSERT_TRUE(s.AddSegment(kCommandBurst, Segment(70000, 300, 400, 999), 555));
    ASSERT_TRUE(s.OpenPeriods(Segment(5, 6, 7, 8), 90));
    ASSERT_TRUE(s.AddPeriodItem(91));
    EXPECT_EQ(s.CommandCount(), 2);  // an open command is not counted yet
    s.ClosePeriods();
    EXPECT_EQ(s.CommandCount(), 3);
    // A periods command has a fixed size of 528 bytes, whether it holds two items or is full.
    EXPECT_EQ(s.ByteCount(), 4u + 16u + 528u);

    Command c;
    size_t pos = 0;
    pos += ReadCommand(s.Data(), s.ByteCount(), pos, c);
    EXPECT_EQ(c.code, kCommandSilence);
    EXPECT_EQ(c.length, 1234);
    pos += ReadCommand(s.Data(), s.ByteCount(), pos, c);
    EXPECT_EQ(c.code, kCommandBurst);
    // 70000 samples become 140000 bytes, more than a 16-bit field could hold.
    EXPECT_EQ(c.segment.offsetBytes, 140000u);
    EXPECT_EQ(c.segment.amplitude, 999);
    EXPECT_EQ(c.segment.first, 300);
    EXPECT_EQ(c.segment.second, 400);
    EXPECT_EQ(c.length, 555);
    pos += ReadCommand(s.Data(), s.ByteCount(), pos, c);
    EXPECT_EQ(c.code, kCommandPeriods);
    ASSERT_EQ(c.periodCount, 2);
    EXPECT_EQ(c.Period(0), 90);
    EXPECT_EQ(c.Period(1), 91);
    EXPECT_EQ(pos, s.ByteCount());
    // A size of 0 at the end of the data is how a reader knows to stop.
    EXPECT_EQ(ReadCommand(s.Data(), s.ByteCount(), pos, c), 0u);
}

TEST(CommandStream, PeriodsBeyondOneCommandContinueInTheNextAndGrowTheBuffer) {
    CommandStream s;
    for (int round = 0; round < 500; ++round) {
        // The opening item has length 1 and item k has length k after that, so item 257, the first
        // in the continuing command, has the value 257.
        ASSERT_TRUE(s.OpenPeriods(Segment(0, 1, 1), 1));
        for (int k = 1; k < 300; ++k) ASSERT_TRUE(s.AddPeriodItem(static_cast<uint16_t>(k)));
        s.ClosePeriods();
    }
    EXPECT_EQ(s.CommandCount(), 1000);  // 257 + 43 items each round
    EXPECT_GT(s.Capacity(), CommandStream::kInitialCapacity);
    Command c;
    ReadCommand(s.Data(), s.ByteCount(), 0, c);
    EXPECT_EQ(c.periodCount, kMaxPeriodItems);
    ReadCommand(s.Data(), s.ByteCount(), kPeriodsCommandBytes, c);
    EXPECT_EQ(c.periodCount, 300 - kMaxPeriodItems);
    EXPECT_EQ(c.Period(0), kMaxPeriodItems);

    // A damaged item count is read as no more than a command holds.
    std::vector<uint8_t> bytes(s.Data(), s.Data() + kPeriodsCommandBytes);
    // The count is stored low byte first at offset 12: 0x28 + 0x23 * 256 = 40 + 8960 = 9000.
    // Without the limit, reading that many items would run past the command.
    bytes[12] = 0x28;
    bytes[13] = 0x23;  // 9000
    ReadCommand(bytes.data(), bytes.size(), 0, c);
    EXPECT_EQ(c.periodCount, kMaxPeriodItems);
}

}  // namespace
}  // namespace tovi
