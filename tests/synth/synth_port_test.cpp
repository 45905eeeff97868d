#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "platform/audio/backends.h"
#include "platform/synth/live_output.h"
#include "platform/synth/offline_render.h"
#include "platform/synth/synth_port.h"
#include "tests/synth/synth_test_util.h"
#include "tests/synth/tiny_sf2.h"

namespace tovi::synth {
namespace {

using namespace testing;

constexpr size_t kHalfSecond = 22050;

TEST(CollectionKind, IsTheRiffFormType) {
    auto bytes = [](const char* s, size_t n) { return std::vector<uint8_t>(s, s + n); };
    EXPECT_EQ(DetectCollectionKind(bytes("RIFF\4\0\0\0DLS ", 12)), CollectionKind::kDls);
    EXPECT_EQ(DetectCollectionKind(bytes("RIFF\4\0\0\0sfbk", 12)), CollectionKind::kSoundFont2);
    EXPECT_EQ(DetectCollectionKind(bytes("RIFF\4\0\0\0WAVE", 12)), std::nullopt);
    EXPECT_EQ(DetectCollectionKind(bytes("RIFX\4\0\0\0DLS ", 12)), std::nullopt);
    EXPECT_EQ(DetectCollectionKind(bytes("RIFF\4\0\0\0DL", 10)), std::nullopt);
}

// Anything that is not a whole DLS or SoundFont 2 collection is refused with
// string 57620, says why, leaves nothing loaded, and the collections loaded
// before keep playing.
TEST(CollectionLoading, BadCollectionsAreRefusedWithString57620) {
    const std::vector<uint8_t> acg = KitBytes("01_acg.dl_");
    ASSERT_GT(acg.size(), 4096u);
    std::vector<uint8_t> damagedLength = acg;
    damagedLength.resize(4096);  // chunk sizes now run past the end
    std::vector<uint8_t> damagedPool = acg;
    const char* ptbl = "ptbl";
    auto at = std::search(damagedPool.begin(), damagedPool.end(), ptbl, ptbl + 4);
    ASSERT_NE(at, damagedPool.end());
    std::fill(at + 16, at + 24, 0xFF);  // pool offsets that point nowhere

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const std::string wave = std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(24, '\0');
    const Case cases[] = {
        {"empty", {}},
        {"text", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}},
        {"a WAVE file", std::vector<uint8_t>(wave.begin(), wave.end())},
        {"a DLS cut short", damagedLength},
        {"a DLS whose pool table is damaged", damagedPool},
    };
    auto port = DryPort();
    ASSERT_TRUE(port->LoadCollection(acg, "01_acg.dl_"));
    for (const Case& c : cases) {
        Status status = port->LoadCollection(c.bytes, "bad.dl_");
        ASSERT_FALSE(status.ok()) << c.what;
        EXPECT_EQ(status.error().message, kDlsLoadFailedText) << c.what;
        EXPECT_NE(status.error().detail.find("bad.dl_"), std::string::npos)
            << status.error().detail;
        EXPECT_EQ(port->collectionCount(), 1u) << c.what;
    }
    port->Send(0xC1, 1);
    EXPECT_GT(Rms(PlayNote(*port, 1, 60, 100, kHalfSecond, 0)), 1e-3);
}

TEST(CollectionLoading, MissingFileIsRefusedWithString57620) {
    auto port = DryPort();
    Status status = port->LoadCollectionFiles({KitPath("no_such_file.dl_")});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, kDlsLoadFailedText);
    EXPECT_NE(status.error().detail.find("cannot open"), std::string::npos)
        << status.error().detail;
}

// FluidSynth complains on stderr when its own loader is handed a DLS
// collection or junk; none of that may reach the terminal.
TEST(CollectionLoading, SynthesiserDiagnosticsAreNotPrinted) {
    ::testing::internal::CaptureStderr();
    {
        auto port = DryPort();
        (void)port->LoadCollection(KitBytes("12_vibe.dl_"), "12_vibe.dl_");
        (void)port->LoadCollection(TinySoundFont(5), "tiny.sf2");
        std::vector<uint8_t> fakeSf2 = TinySoundFont(5);
        fakeSf2.resize(200);  // a SoundFont header with nothing behind it
        Status status = port->LoadCollection(fakeSf2, "cut.sf2");
        EXPECT_FALSE(status.ok());
        EXPECT_FALSE(status.error().detail.empty());  // the library's own words, routed here
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(CollectionLoading, SoundFontLoadsDirectlyAndPlaysItsProgram) {
    auto port = DryPort();
    ASSERT_TRUE(port->LoadCollection(TinySoundFont(5, 440.0, 69), "tiny.sf2"));
    port->Send(0xC3, 5);
    std::vector<float> note = PlayNote(*port, 3, 69, 100, kHalfSecond, 0);
    EXPECT_NEAR(PitchHz(note, 4410, 17640, 44100), 440.0, 1.0);
}

// Instruments answer to their program alone: bank select controllers never
// reach the synthesiser (so they cannot move a channel to a bank with no
// instrument), other controllers do.
TEST(ChannelMessages, BankSelectIsNeverPassedOn) {
    auto port = DryPort();
    ASSERT_TRUE(port->LoadCollection(KitBytes("12_vibe.dl_"), "12_vibe.dl_"));
    port->Send(0xB4, 0, 5);
    port->Send(0xB4, 32, 3);
    port->Send(0xB4, 7, 90);
    port->Send(0xC4, 12);
    EXPECT_EQ(port->ControllerValue(4, 0), 0);
    EXPECT_EQ(port->ControllerValue(4, 32), 0);
    EXPECT_EQ(port->ControllerValue(4, 7), 90);
    EXPECT_GT(Rms(PlayNote(*port, 4, 60, 100, kHalfSecond, 0)), 1e-3);
}

TEST(ChannelMessages, ProgramWithoutAnInstrumentIsSilent) {
    auto port = DryPort();
    ASSERT_TRUE(port->LoadCollection(KitBytes("12_vibe.dl_"), "12_vibe.dl_"));
    port->Send(0xC2, 13);
    EXPECT_EQ(Rms(PlayNote(*port, 2, 60, 100, kHalfSecond, 0)), 0.0);
    EXPECT_EQ(port->CollectionOfProgram(13), std::nullopt);
}

// Two files with program 1: whichever loads later plays, sample for sample.
TEST(ChannelMessages, LaterCollectionReplacesAnEarlierOnesProgram) {
    const auto acg = KitBytes("01_acg.dl_");
    const auto electone = KitBytes("01_electone.dl_");
    auto render = [](const std::vector<std::vector<uint8_t>>& files) {
        auto port = DryPort();
        for (const auto& f : files) EXPECT_TRUE(port->LoadCollection(f, "file"));
        port->Send(0xC1, 1);
        return std::make_pair(PlayNote(*port, 1, 60, 100, kHalfSecond, 4410),
                              port->CollectionOfProgram(1));
    };
    const auto [both, bothSource] = render({acg, electone});
    const auto [electoneOnly, unused1] = render({electone});
    const auto [reversed, reversedSource] = render({electone, acg});
    const auto [acgOnly, unused2] = render({acg});
    EXPECT_EQ(bothSource, 1u);
    EXPECT_EQ(reversedSource, 1u);
    EXPECT_EQ(both, electoneOnly);
    EXPECT_EQ(reversed, acgOnly);
    EXPECT_NE(both, reversed);
}

TEST(ChannelMessages, SoundOffSilencesOneChannelAllSoundOffEvery) {
    auto port = DryPort();
    ASSERT_TRUE(port->LoadCollection(KitBytes("07_organ.dl_"), "07_organ.dl_"));
    for (uint8_t ch : {2, 5}) {
        port->Send(0xC0 | ch, 7);
        port->Send(0x90 | ch, 60, 100);
    }
    port->SoundOff(2);
    RenderMono(*port, 256);                         // the cut fades within a block
    EXPECT_GT(Rms(RenderMono(*port, 4410)), 1e-3);  // channel 5 sounds on
    port->AllSoundOff();
    RenderMono(*port, 256);
    EXPECT_EQ(Rms(RenderMono(*port, 4410)), 0.0);
}

// Each message takes effect where its due time falls in the rendered audio,
// however the caller cuts the blocks it asks for.
// The offline render lines its synthesisers' chorus modulation up by this rate.
TEST(SynthPort, TheChorusSpeedIsFluidSynthsDefault) {
    fluid_settings_t* settings = new_fluid_settings();
    double speed = 0;
    ASSERT_EQ(fluid_settings_getnum_default(settings, "synth.chorus.speed", &speed), FLUID_OK);
    delete_fluid_settings(settings);
    EXPECT_NEAR(speed, kChorusSpeedHz, 1e-6);  // FluidSynth keeps it in single precision
}

TEST(OfflineRendering, MessagesLandAtTheirDueFrames) {
    const auto vibe = KitBytes("12_vibe.dl_");
    auto render = [&](size_t blockFrames) {
        auto port = DryPort();
        EXPECT_TRUE(port->LoadCollection(vibe, "12_vibe.dl_"));
        OfflineRenderer renderer(
            *port, std::vector<TimedMessage>{
                       {250000, 0x90, 60, 100}, {0, 0xC0, 12, 0}, {600000, 0x80, 60, 0}});
        std::vector<float> out(2 * 44100);
        for (size_t at = 0; at < 44100; at += blockFrames) {
            renderer.RenderFloat(out.data() + 2 * at, std::min(blockFrames, 44100 - at));
        }
        EXPECT_TRUE(renderer.finished());
        EXPECT_EQ(renderer.positionFrames(), 44100u);
        return Mono(out);
    };
    const std::vector<float> whole = render(44100);
    size_t onset = 0;
    while (onset < whole.size() && whole[onset] == 0.0f) ++onset;
    EXPECT_GE(onset, 11025u);
    EXPECT_LE(onset, 11025u + 64);  // FluidSynth starts notes on its 64-frame blocks
    EXPECT_EQ(render(1000), whole);
    EXPECT_EQ(render(37), whole);
}

TEST(LiveOutput, PlaysThroughTheAudioBackendOnlyWhileResumed) {
    const auto dir = std::filesystem::path(TOVI_BUILD_DIR) / "test-home" / "synth-live";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto backend = audio::CreateBackend("wav:" + dir.string());
    ASSERT_TRUE(backend.ok());
    auto port = DryPort();
    ASSERT_TRUE(port->LoadCollection(KitBytes("07_organ.dl_"), "07_organ.dl_"));
    port->Send(0xC0, 7);
    port->Send(0x90, 60, 100);
    auto files = [&] {
        std::vector<std::filesystem::path> found;
        for (const auto& e : std::filesystem::directory_iterator(dir)) found.push_back(e.path());
        return found;
    };
    std::uintmax_t written = 0;
    {
        auto live = LiveOutput::Start(*port, *backend.value());
        ASSERT_TRUE(live.ok()) << live.error().Text();
        EXPECT_TRUE(files().empty()) << "no stream before the first Resume";
        ASSERT_TRUE(live.value()->Resume());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (live.value()->PositionFrames() <= 4410u && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GT(live.value()->PositionFrames(), 4410u);
        live.value()->Pause();
        EXPECT_FALSE(live.value()->IsResumed());
        EXPECT_EQ(live.value()->PositionFrames(), 0u);
        ASSERT_EQ(files().size(), 1u) << "Pause closes the stream, which finishes its file";
        written = std::filesystem::file_size(files()[0]);
        EXPECT_GT(written, 44u + 4 * 4410);
    }
    const auto found = files();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].filename().string().starts_with("synth-")) << found[0];
    EXPECT_EQ(std::filesystem::file_size(found[0]), written) << "nothing rendered while paused";
}

// The first frame of a 16-bit stereo WAV file louder than `level`, or none.
std::optional<size_t> WavOnset(const std::filesystem::path& path, int level) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const size_t data = bytes.find("data");
    if (data == std::string::npos) return std::nullopt;
    for (size_t at = data + 8; at + 2 <= bytes.size(); at += 2) {
        int16_t sample;
        std::memcpy(&sample, bytes.data() + at, 2);
        if (std::abs(sample) > level) return (at - data - 8) / 4;
    }
    return std::nullopt;
}

// Once told where the performance's clock stands against the stream, a
// scheduled message sounds on its own frame, not at a buffer's edge; one
// that comes after its buffer was rendered is applied at the next and
// counted late; what is still queued at Pause reaches the port.
TEST(LiveOutput, AScheduledMessageSoundsOnItsFrame) {
    const auto dir = std::filesystem::path(TOVI_BUILD_DIR) / "test-home" / "synth-live-frames";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto backend = audio::CreateBackend("wav:" + dir.string());
    ASSERT_TRUE(backend.ok());
    auto port = DryPort();
    ASSERT_TRUE(port->LoadCollection(KitBytes("07_organ.dl_"), "07_organ.dl_"));
    port->Send(0xC0, 7);
    auto started = LiveOutput::Start(*port, *backend.value());
    ASSERT_TRUE(started.ok());
    LiveOutput& live = *started.value();

    ASSERT_TRUE(live.Resume(true));         // held: nothing rendered before Begin
    live.AlignClock(1000000, 4410);         // the clock's 1 s plays with the stream's frame 4410
    live.Schedule(1300000, 0x90, 60, 100);  // so 1.3 s is frame 17640
    live.Begin();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!live.AllApplied() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(live.AllApplied());
    live.Schedule(1000000, 0x80, 60, 0);  // due at frame 4410, long rendered
    // Until the note has played into the file (Pause drops what is queued).
    while ((!live.AllApplied() || live.PositionFrames() < 17640 + 4410) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    live.Schedule(60000000, 0xB0, 7, 11);  // due in a minute: still queued at Pause
    live.Pause();

    const std::vector<uint32_t> late = live.LateFrames();
    ASSERT_EQ(late.size(), 2u);
    EXPECT_EQ(late[0], 0u) << "on its frame";
    EXPECT_GE(late[1], 17640u - 4410u) << "at the next buffer after the note";
    EXPECT_EQ(port->ControllerValue(0, 7), 11) << "Pause applies what is left";
    std::optional<size_t> onset;
    for (const auto& e : std::filesystem::directory_iterator(dir)) onset = WavOnset(e.path(), 4);
    ASSERT_TRUE(onset);
    EXPECT_GE(*onset, 17640u);
    EXPECT_LE(*onset, 17640u + 64 + 32)
        << "FluidSynth's 64-frame step and the organ's first rise, not a 512-frame buffer";
}

}  // namespace
}  // namespace tovi::synth
