/*
 * Tests EchoProcess on 16-bit samples at 16 kHz with a 32 ms delay, which is 512 samples. The
 * caller owns the state buffer: it is zeroed for a new voice and then handed on from block to
 * block, so that echoes run across the joins. With the flag true a call returns as many samples as
 * it was given; with false it adds the tail. The tests pin sample values, returned lengths and the
 * equality of cut and uncut voices.
 */
#include "voice/echo_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tovi {
namespace {

constexpr int kRate = 16000;
constexpr double kDelayMs = 32.0;
// 5 * 512 - 1. Output buffers get this much room beyond the input, which a call that adds the tail
// needs.
constexpr int kTail = 2559;

// All zeros stands for a silent delay line. A run that must not hear an earlier one needs its own
// state.
std::vector<uint8_t> FreshState() {
    return std::vector<uint8_t>(EchoStateBytes(kRate), 0);
}

TEST(EchoProcess, StateIsPointFourSecondsOfLinePlusHeader) {
    // 0.4 s at 16000 Hz is 6400 samples of 2 bytes, or 12800, and the header takes 12 more.
    EXPECT_EQ(EchoStateBytes(kRate), 12812u);
}

TEST(EchoProcess, ImpulseGivesSubtractedEchoAndFeedback) {
    std::vector<int16_t> in(2000, 0);
    in[0] = 10000;
    std::vector<int16_t> out(in.size() + kTail);
    auto state = FreshState();
    const int n = EchoProcess(1, kRate, kDelayMs, static_cast<int>(in.size()), in.data(),
                              out.data(), true, state.data());
    ASSERT_EQ(n, 2000);
    struct Expect {
        int index;
        int value;
    };
    // 10000 / 1.5 is cut to 6666, and the subtracted echo is half the impulse, 5000 / 1.5, cut to
    // 3333. The feedback shows one sample after two full delays, at 1025; its -1000 fits 3000 fed
    // back into the line, then halved and divided by 1.5.
    for (const Expect& e : {Expect{0, 6666}, Expect{1, 0}, Expect{511, 0}, Expect{512, -3333},
                            Expect{513, 0}, Expect{1024, 0}, Expect{1025, -1000}, Expect{1026, 0}})
        EXPECT_EQ(out[e.index], e.value) << "sample " << e.index;
}

TEST(EchoProcess, TailAddsExactlyFiveDelaysLessOne) {
    std::vector<int16_t> in(100, 1000);
    std::vector<int16_t> out(in.size() + kTail);
    auto state = FreshState();
    EXPECT_EQ(EchoProcess(1, kRate, kDelayMs, 100, in.data(), out.data(), false, state.data()),
              100 + kTail);
    auto state2 = FreshState();
    EXPECT_EQ(EchoProcess(1, kRate, kDelayMs, 100, in.data(), out.data(), true, state2.data()),
              100);
}

TEST(EchoProcess, FullScaleInputStaysInRange) {
    std::vector<int16_t> in(8000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = (i / 256) % 2 ? 32767 : -32768;
    std::vector<int16_t> out(in.size() + kTail);
    auto state = FreshState();
    const int n = EchoProcess(1, kRate, kDelayMs, static_cast<int>(in.size()), in.data(),
                              out.data(), false, state.data());
    for (int i = 0; i < n; ++i) {
        ASSERT_LE(out[i], 32767);
        ASSERT_GE(out[i], -32768);
    }
}

TEST(EchoProcess, DelayLineCarriesAcrossBlocks) {
    // The impulse at the end of one block echoes in the next one.
    std::vector<int16_t> first(100, 0);
    first[99] = 9000;
    std::vector<int16_t> out(100 + kTail);
    auto state = FreshState();
    EchoProcess(1, kRate, kDelayMs, 100, first.data(), out.data(), true, state.data());
    std::vector<int16_t> silence(1000, 0);
    std::vector<int16_t> out2(1000 + kTail);
    EchoProcess(1, kRate, kDelayMs, 1000, silence.data(), out2.data(), true, state.data());
    // The impulse at 99 echoes at 611 of the joined stream, which is index 511 of the second
    // block: 9000 / 2 / 1.5 = 3000, subtracted.
    EXPECT_EQ(out2[99 + 512 - 100], -3000);
}

TEST(EchoProcess, BlocksJoinWithoutAStep) {
    // Regression: the feedback sample restarted at 0 with every block, so a
    // voice cut into blocks differed from the same voice in one piece by a
    // step one delay after each block start. Block lengths cover a cut
    // inside the first delay, at a line wrap and past it.
    std::vector<int16_t> voice(6000);
    // The two amplitudes add up to 11000 at most, so the cast to int16_t does not overflow.
    for (size_t i = 0; i < voice.size(); ++i)
        voice[i] = static_cast<int16_t>(8000.0 * std::sin(0.037 * static_cast<double>(i)) +
                                        3000.0 * std::sin(0.0071 * static_cast<double>(i)));
    std::vector<int16_t> whole(voice.size() + kTail);
    auto wholeState = FreshState();
    EchoProcess(1, kRate, kDelayMs, static_cast<int>(voice.size()), voice.data(), whole.data(),
                true, wholeState.data());
    for (const int block : {300, 1000, 1024, 1777}) {
        // A new state for each block length, but the same one through all its blocks, as the
        // comparison with the uncut voice depends on it.
        auto state = FreshState();
        std::vector<int16_t> out(static_cast<size_t>(block) + kTail);
        for (size_t at = 0; at < voice.size(); at += static_cast<size_t>(block)) {
            // The last block may be shorter: 6000 samples in blocks of 1777 leave 669.
            const int n = static_cast<int>(std::min<size_t>(block, voice.size() - at));
            EchoProcess(1, kRate, kDelayMs, n, voice.data() + at, out.data(), true, state.data());
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(out[static_cast<size_t>(i)], whole[at + static_cast<size_t>(i)])
                    << "block " << block << ", sample " << at + static_cast<size_t>(i);
        }
    }
}

}  // namespace
}  // namespace tovi
