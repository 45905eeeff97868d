/*
 * Checks the clock that times the accompaniment by the voice: with a device open it reads the
 * played position in milliseconds plus a fixed offset, and otherwise 0.
 */
#include "playback/play_midi_time.h"

#include <gtest/gtest.h>

#include "playback/wave_out_thread.h"
#include "tests/playback/playback_fakes.h"

namespace tovi {
namespace {

TEST(PlayMidiTime, FollowsTheVoicePositionMovedByTheOffsetAndReadsZeroWithoutADevice) {
    testing::ManualBackend backend;
    CWaveOutThread wave(backend);
    ASSERT_TRUE(wave.Start());
    auto voice = testing::MakeSource(16000);
    struct Case {
        int offsetMs;
        uint64_t frames;
        int64_t beforePlayMs, playingMs;
    };
    // Positions are frames at 16 kHz: 8000 frames are 500 ms, and an offset of 40 makes 540. An
    // offset of -100 at frame 0 reads -100, not 0.
    for (const Case& c : {Case{0, 0, 0, 0}, Case{0, 8000, 0, 500}, Case{40, 8000, 0, 540},
                          Case{-100, 0, 0, -100}, Case{-100, 16000u * 300, 0, 299900}}) {
        CToviMidiTime clock(wave, c.offsetMs);
        EXPECT_EQ(clock.GetTime(), c.beforePlayMs)
            << "before the device opens, whatever the offset";
        ASSERT_TRUE(wave.Play(voice.get()));
        backend.SetPosition(c.frames);
        EXPECT_EQ(clock.GetTime(), c.playingMs)
            << c.offsetMs << " ms offset, " << c.frames << " frames";
        ASSERT_TRUE(wave.StopPlaying(true));
        EXPECT_EQ(clock.GetTime(), 0) << "after the device closed";
    }
}

}  // namespace
}  // namespace tovi
