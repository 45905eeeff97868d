// Collections read once into a set and played by several ports: every port
// sounds, sample for sample, as one that read the files itself.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/synth/collection_set.h"
#include "platform/synth/dls_sfont.h"
#include "tests/synth/synth_test_util.h"
#include "tests/synth/tiny_sf2.h"
#include "tools/dlsconv/dls_model.h"

namespace tovi::synth {
namespace {

using namespace testing;

std::filesystem::path TestFolder(const std::string& name) {
    const auto dir = std::filesystem::path(TOVI_BUILD_DIR) / "test-home" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Writes `bytes` scrambled, as the kit's collection files are.
std::string WriteScrambled(const std::filesystem::path& path, std::vector<uint8_t> bytes) {
    ScrambleBytes(bytes.data(), bytes.size(), bytes.data(), GetScrambleKey());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

std::vector<std::string> KitPaths(std::initializer_list<const char*> files) {
    std::vector<std::string> paths;
    for (const char* f : files) paths.push_back(KitPath(f));
    return paths;
}

bool KitPresent(const std::vector<std::string>& paths) {
    for (const std::string& p : paths)
        if (!std::filesystem::exists(p)) return false;
    return true;
}

// With reverb and chorus, as the performance plays.
std::unique_ptr<SynthPort> WetPort() {
    SynthOptions options;
    options.gain = 0.2;
    auto port = SynthPort::Create(options);
    EXPECT_TRUE(port.ok());
    return port.ok() ? std::move(port.value()) : nullptr;
}

struct Note {
    uint8_t channel, program, key, velocity;
};

// Each note held for a while, the next one starting before it is released,
// then the releases and the effects' tails.
std::vector<float> Perform(SynthPort& port, const std::vector<Note>& notes) {
    std::vector<float> out;
    auto render = [&](size_t frames) {
        const size_t at = out.size();
        out.resize(at + 2 * frames);
        port.RenderFloat(out.data() + at, frames);
    };
    const Note* previous = nullptr;
    for (const Note& n : notes) {
        port.Send(0xC0 | n.channel, n.program);
        port.Send(0x90 | n.channel, n.key, n.velocity);
        render(3000);
        if (previous != nullptr) port.Send(0x80 | previous->channel, previous->key, 0);
        render(3000);
        previous = &n;
    }
    if (previous != nullptr) port.Send(0x80 | previous->channel, previous->key, 0);
    render(44100);
    return out;
}

NoteReach ReachOf(const std::vector<Note>& notes) {
    NoteReach reach;
    for (const Note& n : notes) reach.Mark(n.program, n.key, n.velocity);
    return reach;
}

std::shared_ptr<const CollectionSet> Read(const std::vector<std::string>& paths,
                                          const NoteReach* reach) {
    auto set = CollectionSet::ReadFiles(paths, reach);
    EXPECT_TRUE(set.ok()) << (set.ok() ? "" : set.error().Text());
    return set.ok() ? set.value() : nullptr;
}

std::unique_ptr<SynthPort> PortOf(std::shared_ptr<const CollectionSet> set) {
    auto port = WetPort();
    const Status loaded = port->LoadCollections(std::move(set));
    EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error().Text());
    return port;
}

// Where two renders first differ, or none: a mismatch shows as one index
// rather than a million samples.
std::optional<size_t> FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return std::min(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return i;
    return std::nullopt;
}

const std::vector<Note> kGuitarBassDrums = {
    {0, 1, 40, 100}, {1, 2, 28, 127}, {9, 9, 36, 110}, {0, 1, 64, 30},
    {9, 9, 38, 90},  {1, 2, 52, 64},  {0, 1, 88, 127}, {9, 9, 42, 60},
    {9, 9, 49, 127}, {2, 5, 69, 100}, {0, 1, 76, 70},
};

// Two files with program 1 (the later plays it), a bass, the drum kit and a
// SoundFont 2 collection: through a set, with the notes' reach or with
// everything, the ports render exactly what LoadCollectionFiles does, and
// file their programs the same.
TEST(CollectionSet, PortsPlayBitIdenticalToPortsThatReadTheFiles) {
    const auto dir = TestFolder("collection-set-identical");
    std::vector<std::string> paths =
        KitPaths({"01_acg.dl_", "01_electone.dl_", "02_ebass.dl_", "09_dr_a.dl_"});
    if (!KitPresent(paths)) GTEST_SKIP() << "the data kit is not built";
    paths.push_back(WriteScrambled(dir / "tiny.sf_", TinySoundFont(5)));

    auto files = WetPort();
    ASSERT_TRUE(files->LoadCollectionFiles(paths));
    const std::vector<float> expected = Perform(*files, kGuitarBassDrums);
    ASSERT_GT(Rms(expected), 1e-3);

    const NoteReach reach = ReachOf(kGuitarBassDrums);
    for (const NoteReach* r : std::initializer_list<const NoteReach*>{&reach, nullptr}) {
        auto port = PortOf(Read(paths, r));
        EXPECT_EQ(port->collectionCount(), files->collectionCount());
        for (int program = 0; program < 128; ++program)
            EXPECT_EQ(port->CollectionOfProgram(program), files->CollectionOfProgram(program))
                << "program " << program;
        EXPECT_EQ(FirstDifference(Perform(*port, kGuitarBassDrums), expected), std::nullopt)
            << (r ? "with the reach" : "with everything");
    }
}

// Only waves that a reached note starts are kept: the earlier of two
// collections with the same program keeps none for it, a program with no
// notes keeps none (and stays filed, silent), and the notes reached still
// sound as from the whole collection.
TEST(CollectionSet, AReachKeepsOnlyTheWavesItsNotesStart) {
    const auto paths = KitPaths({"01_acg.dl_", "01_electone.dl_", "06_strings_st.dl_"});
    if (!KitPresent(paths)) GTEST_SKIP() << "the data kit is not built";
    const std::vector<Note> strings = {{0, 6, 60, 100}};
    const NoteReach reach = ReachOf(strings);
    const auto whole = Read(paths, nullptr);
    const auto reached = Read(paths, &reach);
    ASSERT_TRUE(whole && reached);
    EXPECT_LT(reached->sampleBytes(), whole->sampleBytes() / 10);
    EXPECT_GT(reached->sampleBytes(), 0u);

    NoteReach guitarOnly;
    guitarOnly.Mark(1, 60, 100);
    const auto acgOnly = Read(KitPaths({"01_acg.dl_"}), &guitarOnly);
    const auto electoneOnly = Read(KitPaths({"01_electone.dl_"}), &guitarOnly);
    const auto both = Read(KitPaths({"01_acg.dl_", "01_electone.dl_"}), &guitarOnly);
    ASSERT_TRUE(acgOnly && electoneOnly && both);
    EXPECT_GT(acgOnly->sampleBytes(), 0u);
    EXPECT_EQ(both->sampleBytes(), electoneOnly->sampleBytes()) << "program 1 is the electone's";

    const NoteReach nothing;
    const auto none = Read(paths, &nothing);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->sampleBytes(), 0u);
    auto silent = DryPort();  // the reverb alone is not exactly silent
    ASSERT_TRUE(silent->LoadCollections(none));
    EXPECT_EQ(silent->CollectionOfProgram(6), 2u);
    EXPECT_EQ(Rms(Perform(*silent, strings)), 0.0);

    EXPECT_EQ(FirstDifference(Perform(*PortOf(reached), strings), Perform(*PortOf(whole), strings)),
              std::nullopt);
}

// Within one file the port plays, of the instruments with one program, the
// first of the last one's bank (FluidSynth finds the preset by bank and
// program): a reach keeps that one's wave alone, and it plays as from the file.
TEST(CollectionSet, AReachKeepsTheInstrumentThePortPlaysOfSeveralWithAProgram) {
    dlsconv::DlsCollection c;
    for (int w = 0; w < 3; ++w) {
        dlsconv::DlsWave wave;
        wave.loop = dlsconv::DlsLoop{dlsconv::kLoopForward, 0, 100};
        for (int i = 0; i < 100; ++i)
            wave.frames.push_back(
                static_cast<int16_t>(9000 * std::sin(2 * M_PI * (w + 1) * i / 100)));
        c.waves.push_back(wave);
        dlsconv::DlsInstrument ins;
        ins.program = 3;
        ins.bank = w == 0 ? 0 : 1;
        dlsconv::DlsRegion region;
        region.waveIndex = static_cast<uint32_t>(w);
        region.loop = wave.loop;
        ins.regions.push_back(region);
        c.instruments.push_back(ins);
    }
    const auto dir = TestFolder("collection-set-programs");
    const std::string path = WriteScrambled(dir / "three.dl_", dlsconv::WriteDls(c));
    const std::vector<Note> notes = {{0, 3, 60, 100}};
    const NoteReach reach = ReachOf(notes);
    const auto set = Read({path}, &reach);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->sampleBytes(), (PlayableDls::kLeadFrames + 100 + PlayableDls::kTailFrames) * 2);

    auto files = WetPort();
    ASSERT_TRUE(files->LoadCollectionFiles({path}));
    const std::vector<float> expected = Perform(*files, notes);
    ASSERT_GT(Rms(expected), 1e-3);
    EXPECT_EQ(FirstDifference(Perform(*PortOf(set), notes), expected), std::nullopt);
}

// Ports that share a set load and play on their own threads at once, each
// exactly as a port alone; a port keeps playing after the set, and every
// other port that played it, are gone.
TEST(CollectionSet, PortsSharingASetPlayIndependentlyOnTheirOwnThreads) {
    const auto paths = KitPaths({"01_acg.dl_", "02_ebass.dl_", "09_dr_a.dl_"});
    if (!KitPresent(paths)) GTEST_SKIP() << "the data kit is not built";
    std::vector<Note> first, second;
    for (const Note& n : kGuitarBassDrums) (n.program == 9 ? second : first).push_back(n);
    auto set = Read(paths, nullptr);
    ASSERT_TRUE(set);
    const std::vector<float> expectedFirst = Perform(*PortOf(set), first);
    const std::vector<float> expectedSecond = Perform(*PortOf(set), second);

    auto last = PortOf(set);
    std::vector<float> playedFirst, playedSecond;
    std::thread a([set, &first, &playedFirst] { playedFirst = Perform(*PortOf(set), first); });
    std::thread b([set, &second, &playedSecond] { playedSecond = Perform(*PortOf(set), second); });
    set.reset();
    a.join();
    b.join();
    EXPECT_EQ(FirstDifference(playedFirst, expectedFirst), std::nullopt);
    EXPECT_EQ(FirstDifference(playedSecond, expectedSecond), std::nullopt);
    EXPECT_EQ(FirstDifference(Perform(*last, first), expectedFirst), std::nullopt);
}

// A set is refused with the very error a port gives for the same files: the
// first one in load order that fails, with its path and reason.
TEST(CollectionSet, BadFilesAreRefusedAsLoadCollectionFilesRefusesThem) {
    const auto dir = TestFolder("collection-set-bad");
    const std::string good = KitPath("05_square.dl_");
    if (!KitPresent({good})) GTEST_SKIP() << "the data kit is not built";
    std::vector<uint8_t> square = KitBytes("05_square.dl_");
    square.resize(square.size() / 2);
    const std::string cut = WriteScrambled(dir / "cut.dl_", square);
    const std::string text = WriteScrambled(dir / "text.dl_", {'h', 'e', 'l', 'l', 'o'});
    const std::string empty = WriteScrambled(dir / "empty.dl_", {});
    const std::string missing = (dir / "missing.dl_").string();
    const std::vector<std::vector<std::string>> cases = {
        {missing},
        {cut},
        {text},
        {empty},
        {good, dir.string()},
        {good, cut, missing},
        {good, missing, cut},
    };
    NoteReach reach;
    reach.Mark(80, 60, 100);
    for (const auto& paths : cases) {
        const Status expected = DryPort()->LoadCollectionFiles(paths);
        ASSERT_FALSE(expected.ok());
        for (const NoteReach* r : std::initializer_list<const NoteReach*>{&reach, nullptr}) {
            auto set = CollectionSet::ReadFiles(paths, r);
            ASSERT_FALSE(set.ok()) << paths.back();
            EXPECT_EQ(set.error().message, kDlsLoadFailedText);
            EXPECT_EQ(set.error().detail, expected.error().detail);
        }
    }
}

// One instrument (program 3) with a region below middle C and one from it,
// each playing the same short wave with the connections given.
std::vector<uint8_t> TwoRegionCollection(std::vector<dlsconv::DlsConnection> low,
                                         std::vector<dlsconv::DlsConnection> high,
                                         bool looped = true) {
    dlsconv::DlsCollection c;
    dlsconv::DlsWave wave;
    for (int i = 0; i < 200; ++i) wave.frames.push_back(static_cast<int16_t>(8000 * std::sin(i)));
    if (looped) wave.loop = dlsconv::DlsLoop{dlsconv::kLoopForward, 0, 200};
    c.waves.push_back(wave);
    dlsconv::DlsInstrument ins;
    ins.program = 3;
    dlsconv::DlsRegion region;
    region.keyHigh = 59;
    region.loop = wave.loop;
    region.connections = std::move(low);
    ins.regions.push_back(region);
    region.keyLow = 60;
    region.keyHigh = 127;
    region.connections = std::move(high);
    ins.regions.push_back(region);
    c.instruments.push_back(ins);
    return dlsconv::WriteDls(c);
}

// The release and the chorus sends that the render's length and its chorus
// follow, over the regions kept.
TEST(CollectionSet, LongestReleaseAndChorusSendsOfTheKeptRegions) {
    using dlsconv::DlsConnection;
    using dlsconv::kDstChorus;
    using dlsconv::kDstEg1ReleaseTime;
    const DlsConnection release1s2{0, 0, kDstEg1ReleaseTime, 0, 1200 << 16};   // 2 s
    const DlsConnection release3s6{0, 0, kDstEg1ReleaseTime, 0, 3600 << 16};   // 8 s
    const DlsConnection fixedChorus{0, 0, kDstChorus, 0, 100 << 16};           // 10 %
    const DlsConnection cc91Chorus{0x0080 + 91, 0, kDstChorus, 0, 500 << 16};  // zero at CC 0
    const DlsConnection cc91InvertedChorus{0x0080 + 91, 0, kDstChorus, 0x8000, 500 << 16};
    const DlsConnection cc7Chorus{0x0080 + 7, 0, kDstChorus, 0, 500 << 16};  // CC 7 starts at 100
    const DlsConnection velocityChorus{0x0002, 0, kDstChorus, 0, 500 << 16};
    struct Case {
        const char* what;
        std::vector<DlsConnection> low, high;
        std::optional<std::vector<int>> keys;  // reached at velocity 100; none: keep all
        double releaseSeconds;
        bool sendsChorus;
        std::vector<int> chorusControllers;
    };
    const double shortest = std::exp2(-7200.0 / 1200.0);
    const std::vector<int> low{40}, high{70}, both{40, 70}, none{};
    const Case cases[] = {
        {"no release set", {}, {}, std::nullopt, shortest, false, {93}},
        {"everything kept", {release1s2}, {release3s6, fixedChorus}, std::nullopt, 8.0, true, {93}},
        {"the longer release reached", {release1s2}, {release3s6}, both, 8.0, false, {93}},
        {"the longer release not reached", {release1s2}, {release3s6}, low, 2.0, false, {93}},
        {"nothing reached", {release1s2}, {release3s6, fixedChorus}, none, 0.0, false, {93}},
        {"a fixed send not reached", {}, {fixedChorus}, low, shortest, false, {93}},
        {"a fixed send", {}, {fixedChorus}, high, shortest, true, {93}},
        {"a send from CC 91", {cc91Chorus}, {}, low, shortest, false, {91, 93}},
        {"a send from CC 91 inverted", {cc91InvertedChorus}, {}, low, shortest, true, {93}},
        {"a send from CC 7", {cc7Chorus}, {}, low, shortest, true, {93}},
        {"a send from velocity", {velocityChorus}, {}, low, shortest, true, {93}},
    };
    const auto dir = TestFolder("collection-set-release");
    for (const Case& c : cases) {
        const std::string path =
            WriteScrambled(dir / "two.dl_", TwoRegionCollection(c.low, c.high));
        NoteReach reach;
        for (int key : c.keys.value_or(none)) reach.Mark(3, key, 100);
        auto set = Read({path}, c.keys ? &reach : nullptr);
        ASSERT_TRUE(set) << c.what;
        EXPECT_NEAR(set->LongestReleaseSeconds(), c.releaseSeconds, 1e-6) << c.what;
        EXPECT_EQ(set->SendsChorus(), c.sendsChorus) << c.what;
        std::bitset<128> controllers;
        for (int cc : c.chorusControllers) controllers.set(static_cast<size_t>(cc));
        EXPECT_EQ(set->chorusControllers(), controllers) << c.what;
    }

    // A wave that does not loop ends once played through, whatever the
    // release: at its lowest pitch (key 40 under a unity note of 60, and
    // three semitones for the wheel) 200 frames last 2^(2300/1200) times as long.
    {
        const std::string path = WriteScrambled(
            dir / "once.dl_", TwoRegionCollection({release1s2}, {release3s6}, false));
        auto set = Read({path}, nullptr);
        ASSERT_TRUE(set);
        const double once = 200.0 / 44100 * std::exp2(2300.0 / 1200);
        EXPECT_NEAR(set->RingSeconds(3, 40), once, 1e-6);
        EXPECT_NEAR(set->RingSeconds(3, 59), 200.0 / 44100 * std::exp2(400.0 / 1200), 1e-6);
        EXPECT_EQ(set->RingSeconds(4, 40), 0.0);
        // The lowest key of all, 0, rings longest.
        EXPECT_NEAR(set->LongestReleaseSeconds(), 200.0 / 44100 * std::exp2(6300.0 / 1200), 1e-6);
        EXPECT_NEAR(set->AudibleRingSeconds(3, 40, 127, 1.0), once, 1e-6);
    }

    // On a port that lets inaudible voices go a note rings as long as it can
    // be heard: less than its release, and less still when played softly.
    {
        const std::string path =
            WriteScrambled(dir / "heard.dl_", TwoRegionCollection({release1s2}, {release3s6}));
        auto set = Read({path}, nullptr);
        ASSERT_TRUE(set);
        const double loud = set->AudibleRingSeconds(3, 40, 127, 1.0);
        const double soft = set->AudibleRingSeconds(3, 40, 20, 1.0);
        EXPECT_LT(loud, set->RingSeconds(3, 40));
        EXPECT_GT(loud, 0.5 * set->RingSeconds(3, 40));
        EXPECT_LT(soft, loud - 0.2);
        EXPECT_EQ(set->AudibleRingSeconds(4, 40, 127, 1.0), 0.0);
    }

    // FluidSynth reads a SoundFont 2 collection: it counts as everything.
    const std::string sf2 = WriteScrambled(dir / "tiny.sf_", TinySoundFont(5));
    auto set = Read({sf2}, nullptr);
    ASSERT_TRUE(set);
    EXPECT_NEAR(set->LongestReleaseSeconds(), std::exp2(8000.0 / 1200.0), 1e-6);
    EXPECT_TRUE(set->SendsChorus());
}

}  // namespace
}  // namespace tovi::synth
