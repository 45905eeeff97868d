// The loaded song on the build's own data kit: every sample song loads, and
// its voice stream lines up with its timeline.
#include "song/song_object.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "foundation/result.h"
#include "platform/settings/tovi_env.h"
#include "record/song_file.h"
#include "voice/open_voice_engine.h"

namespace tovi {
namespace {

namespace fs = std::filesystem;

// Closes the engine through its own function when the owning pointer is reset or destroyed.
struct EngineCloser {
    void operator()(VoiceEngine* e) const {
        if (e) VoiceEngineClose(e);
    }
};
using EnginePtr = std::unique_ptr<VoiceEngine, EngineCloser>;

// Gives each test an engine on the kit's dictionary and an empty place for songs it may change.
// Tests are skipped when the dictionary is missing, so the sample songs are looked for only after
// that.
class SongObjectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        engine_.reset(OpenVoiceEngineAt(std::string(TOVI_DATA_DIR) + "/dic/pelund006b.vsd"));
        if (!engine_) GTEST_SKIP() << "the data kit has no voice dictionary";
        folder_ = fs::temp_directory_path() / ("tovi-song-" + std::to_string(getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // A private copy: loading may rewrite a file.
    std::string Copy(const fs::path& song) {
        const fs::path target = folder_ / song.filename();
        // Overwriting lets a test copy the same song again and start from the unchanged sample.
        fs::copy_file(song, target, fs::copy_options::overwrite_existing);
        return target.string();
    }
    std::string Music() const { return std::string(TOVI_DATA_DIR) + "/music"; }
    SongSettings Settings() const { return {Music(), std::string(kDefaultDigestSalt)}; }

    EnginePtr engine_;
    fs::path folder_;
};

// Lists the kit's songs in a fixed order. Directory iteration has no defined order, so without the
// sort the song taken by front() could differ between machines. A missing folder gives an empty
// list, which the tests report as a failure.
std::vector<fs::path> SampleSongs() {
    std::vector<fs::path> songs;
    const fs::path folder = fs::path(TOVI_DATA_DIR) / "sample";
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".enka") songs.push_back(entry.path());
    std::sort(songs.begin(), songs.end());
    return songs;
}

// Renders one sequence directly on the engine and counts its bytes, as a measure independent of
// the generator's own stream. An engine error returns 0, which makes the expected length in the
// caller too short and so shows up there.
uint64_t RenderedBytes(VoiceEngine* engine, PhonemeSequence* sequence) {
    if (VoiceEngineStart(engine, sequence) != 0) return 0;
    std::vector<uint8_t> buffer(8192);
    uint64_t total = 0;
    for (;;) {
        int32_t got = 0;
        const int32_t result = VoiceEngineRead(engine, buffer.data(), 8192, &got);
        if (result < 0) return 0;
        // The bytes are added before the result is tested, because the call that reports the end
        // with 0 may still have delivered some.
        total += static_cast<uint64_t>(got);
        if (result == 0) break;
    }
    return total;
}

TEST_F(SongObjectTest, EverySampleSongLoadsAndItsVoiceLinesUpWithItsTimeline) {
    const auto songs = SampleSongs();
    ASSERT_FALSE(songs.empty()) << "the data kit has no sample songs";
    for (const fs::path& sample : songs) {
        SCOPED_TRACE(sample.filename().string());
        CUSongDataX song(engine_.get());
        ASSERT_TRUE(song.Load(Copy(sample), true, Settings())) << song.GetLoadError();
        EXPECT_EQ(song.GetResultCode(), kResultOk);
        ASSERT_NE(song.GetOkeScore(), nullptr);
        ASSERT_NE(song.GetGuitarScore(), nullptr);
        ASSERT_NE(song.GetVocalScore(), nullptr);
        EXPECT_EQ(song.GetAccompanimentScore(),
                  song.GetRecord().guitarOnly ? song.GetGuitarScore() : song.GetOkeScore());
        CEchoVocalGenerator* voice = song.GetVocalGenerator();
        ASSERT_NE(voice, nullptr);

        // Expected length: lead-in + gaps + verses + ending + the echo tail.
        uint64_t expected = voice->LeadInBytes() - voice->LeadInBorrowBytes() +
                            voice->EndingBytes() + 2u * voice->TailSamples();
        // The gaps are the silences between the parts. The borrowed lead-in bytes were subtracted
        // above, since a first consonant that begins before the song's start takes its time from
        // the lead-in.
        for (uint32_t gap : voice->GetGapList()) expected += gap;
        for (int i = 0; i < voice->GetSequenceCount(); ++i)
            expected += RenderedBytes(engine_.get(), voice->GetSequence(i));

        // The sequences have just been rendered one by one on the same engine, so the generator is
        // rewound before its stream is read from the start.
        ASSERT_TRUE(voice->Rewind());
        std::vector<int16_t> stream;
        std::vector<uint8_t> buffer(16000);
        // The stream ends with a successful read of zero bytes. The guard stops the test from
        // hanging if that never comes; at 500 ms a read it allows far more than a song needs.
        for (int guard = 0; guard < 100000; ++guard) {
            uint32_t written = 0;
            ASSERT_TRUE(voice->Read(buffer.data(), 16000, &written));
            if (written == 0) break;
            // The bytes are 16-bit samples, so the number of samples is half the number of bytes
            // written.
            const auto* s = reinterpret_cast<const int16_t*>(buffer.data());
            stream.insert(stream.end(), s, s + written / 2);
        }
        EXPECT_TRUE(voice->IsFinished());
        EXPECT_EQ(stream.size() * 2, expected);

        // The first sung mora's vowel starts at the lead-in plus its own
        // time; its consonant is sung in the silence just before, so the
        // stream is silent until the consonant and sounds by the vowel.
        const CPhonemeInfo& firstMora = voice->GetMoras().front();
        // Frames are 8 ms long and a millisecond has 32 bytes, so a frame is 256 bytes. A lead-in
        // of 64000 bytes and a start frame of 10 put the vowel at 2000 + 80 = 2080 ms.
        const double firstMoraMs = voice->LeadInBytes() / 32.0 + firstMora.startFrame * 8;
        // Two phonemes are a consonant followed by a vowel. A mora with any other count is treated
        // as having no consonant ahead of its start.
        const int consonantFrames =
            firstMora.phonemes.size() == 2 ? firstMora.phonemes[0].FrameCount() : 0;
        // Both sides are the offset of the first phoneme. With start frame 10 and a consonant of 4
        // frames it lies 6 * 256 = 1536 bytes after the lead-in. With start frame 0 the difference
        // is -4; the unsigned value wraps, and in 32-bit arithmetic the sum is 1024 bytes before
        // the end of the lead-in, the amount borrowed.
        EXPECT_EQ(voice->LeadInBytes() - voice->LeadInBorrowBytes() + voice->GetGapList().front(),
                  voice->LeadInBytes() +
                      static_cast<uint32_t>(firstMora.startFrame - consonantFrames) * 256);
        // Samples below 64 count as silence, so faint noise does not pass for the voice. In a
        // stream with no sound the search stops at its end, which the upper bound below then
        // rejects.
        size_t firstSound = 0;
        while (firstSound < stream.size() && std::abs(stream[firstSound]) < 64) ++firstSound;
        const double firstSoundMs = firstSound / 16.0;
        // Sound may begin one frame before the consonant and at most three frames after the
        // vowel's start. With the vowel at 2080 ms and a consonant of 4 frames, that is from 2040
        // to 2104 ms.
        EXPECT_GE(firstSoundMs, firstMoraMs - consonantFrames * 8.0 - 8.0);
        EXPECT_LE(firstSoundMs, firstMoraMs + 24.0);

        // The segments touch and cover the stream.
        const CSegmentInfoArray& segments = voice->GetSegments();
        // Later code indexes the first and last segment, so a list that is too short must end the
        // test here.
        ASSERT_GT(segments.GetCount(), 2);
        EXPECT_EQ(segments.GetAt(0)->startMs, 0);
        for (int i = 1; i < segments.GetCount(); ++i)
            EXPECT_EQ(segments.GetAt(i)->startMs, segments.GetAt(i - 1)->endMs);
        // 16 samples make a millisecond. The wide tolerance of 250 ms applies only to the end of
        // the last segment; the joins before it have to match exactly.
        const double streamMs = stream.size() / 16.0;
        const double lastEndMs = segments.GetAt(segments.GetCount() - 1)->endMs;
        EXPECT_NEAR(lastEndMs, streamMs, 250.0) << "the ending segment ends with the stream";
    }
}

TEST_F(SongObjectTest, BuildFailureStillLeavesTheFileBlanked) {
    const auto songs = SampleSongs();
    ASSERT_FALSE(songs.empty());
    // A valid sample is the starting point, so the template index is the only thing that can make
    // the build fail.
    auto contents = LoadSongFile(songs.front().string(), kDefaultDigestSalt);
    ASSERT_TRUE(contents);
    USongData record = contents->record;
    record.templateIndex = 999;  // names no template
    // The field is filled on purpose: if it were blank already, the check at the end would pass
    // without the load having done anything.
    std::memset(record.personalField2, 'x', 10);
    const std::string path = (folder_ / "broken.enka").string();
    ASSERT_TRUE(WriteSongFile(path, kDefaultDigestSalt, record));

    CUSongDataX song(engine_.get());
    EXPECT_FALSE(song.Load(path, true, Settings()));
    // The result code alone does not tell the cause, so the error text is checked for the template
    // as well.
    EXPECT_EQ(song.GetResultCode(), kResultOutOfMemory);
    EXPECT_NE(song.GetLoadError().find("template"), std::string::npos) << song.GetLoadError();
    EXPECT_EQ(song.GetVocalGenerator(), nullptr);
    // The file is read again from disk, since the record in memory would not show what was
    // written.
    auto after = LoadSongFile(path, kDefaultDigestSalt);
    ASSERT_TRUE(after);
    EXPECT_TRUE(IsPersonalDataBlank(after->record)) << "the file stage ran before the build";
}

TEST_F(SongObjectTest, LoadsWithTheSaltItIsGivenAndNoOther) {
    // Another installation's salt, without touching the settings: its song
    // loads with it, and the default salt refuses it without writing.
    const auto songs = SampleSongs();
    ASSERT_FALSE(songs.empty());
    auto contents = LoadSongFile(songs.front().string(), kDefaultDigestSalt);
    ASSERT_TRUE(contents);
    // The salt has the required length but differs from the default, so only its content can cause
    // the refusal.
    const std::string otherSalt(kDigestSaltChars, 's');
    const std::string path = (folder_ / "other-salt.enka").string();
    ASSERT_TRUE(WriteSongFile(path, otherSalt, contents->record));
    std::ifstream in(path, std::ios::binary);
    // The bytes are kept before the first load, so that the refused load can be shown to have left
    // the file alone.
    const std::string before{std::istreambuf_iterator<char>(in), {}};

    CUSongDataX refused(engine_.get());
    EXPECT_FALSE(refused.Load(path, true, Settings()));
    // The prefix shows that the load stopped at the file stage, before anything was built.
    EXPECT_EQ(refused.GetLoadError().rfind("file: ", 0), 0u) << refused.GetLoadError();
    std::ifstream again(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), before);

    // Only the salt is changed; the music folder stays the same, so the second load differs from
    // the refused one in nothing else.
    SongSettings other = Settings();
    other.digestSalt = otherSalt;
    CUSongDataX song(engine_.get());
    ASSERT_TRUE(song.Load(path, true, other)) << song.GetLoadError();
    EXPECT_NE(song.GetVocalGenerator(), nullptr);
}

TEST_F(SongObjectTest, SongMayBeDeletedAfterTheEngineIsClosed) {
    const auto songs = SampleSongs();
    ASSERT_FALSE(songs.empty());
    // The song is held by a pointer so that the test can decide when it is destroyed. As a local
    // variable it would go only at the end of the test.
    auto song = std::make_unique<CUSongDataX>(engine_.get());
    ASSERT_TRUE(song->Load(Copy(songs.front()), true, Settings()));
    engine_.reset();  // closes the engine first, as the main window does
    song.reset();     // only destroys sequences now
    SUCCEED();
}

}  // namespace
}  // namespace tovi
