#include "voice/echo_process.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovi {
namespace {

constexpr int kRate = 16000;
constexpr double kDelayMs = 32.0;
constexpr int kTail = 2559;

std::vector<uint8_t> FreshState() { return std::vector<uint8_t>(EchoStateBytes(kRate), 0); }

TEST(EchoProcess, StateIsPointFourSecondsOfLinePlusHeader) { EXPECT_EQ(EchoStateBytes(kRate), 12812u); }

TEST(EchoProcess, ImpulseGivesSubtractedEchoAndFeedback) {
    std::vector<int16_t> in(2000, 0);
    in[0] = 10000;
    std::vector<int16_t> out(in.size() + kTail);
    auto state = FreshState();
    const int n = EchoProcess(1, kRate, kDelayMs, static_cast<int>(in.size()), in.data(), out.data(),
                              true, state.data());
    ASSERT_EQ(n, 2000);
    struct Expect {
        int index;
        int value;
    };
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
    EXPECT_EQ(EchoProcess(1, kRate, kDelayMs, 100, in.data(), out.data(), true, state2.data()), 100);
}

TEST(EchoProcess, FullScaleInputStaysInRange) {
    std::vector<int16_t> in(8000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = (i / 256) % 2 ? 32767 : -32768;
    std::vector<int16_t> out(in.size() + kTail);
    auto state = FreshState();
    const int n = EchoProcess(1, kRate, kDelayMs, static_cast<int>(in.size()), in.data(), out.data(),
                              false, state.data());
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
    EXPECT_EQ(out2[99 + 512 - 100], -3000);
}

}  // namespace
}  // namespace tovi
