/*
 * Exercises loading and saving of song files on a real file system, inside a scratch folder made
 * for each test. A file is a 32-character digest followed by the record, with the personal fields
 * at the record's end. ReadSongFile verifies the digest and blanks those fields in memory; if they
 * were not blank already and the flag is set, it also replaces the file through a temporary file
 * and a rename. A refused file gives kResultOutOfMemory and a failed rewrite kResultOpenFailed.
 * LoadSongFile returns the record as stored and only reports whether the digest matches.
 */
#include "record/song_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "foundation/atomic_file.h"
#include "foundation/result.h"
#include "platform/settings/tovi_env.h"

namespace tovi {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Fills enough of the personal fields that the record does not count as blank, so reading it with
// the flag set triggers a rewrite.
USongData RecordWithPersonalData() {
    USongData record = MakeEmptySongRecord();
    SetFieldText(record.title, "\x89\x89\x89\xcc");
    record.tempo = 72;
    record.phraseCount = 10;
    record.reserved147[3] = 0xA5;  // not interpreted, must survive a rewrite
    record.reserved2256[1] = 0x5A;
    std::memcpy(record.personalField1, "\x8e\x52\x93\x63", 4);
    // Copies 19 characters without a terminating zero, since the field is treated as raw bytes.
    std::memcpy(record.personalField2, "someone@example.org", 19);
    std::memcpy(record.personalField4, "\x93\x8c\x8b\x9e", 4);
    return record;
}

// Differs from the record above only in the personal fields, so it is also what a load of that
// record should return.
USongData BlankRecord() {
    USongData record = RecordWithPersonalData();
    BlankPersonalData(record);
    return record;
}

class SongFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
        char pattern[] = "/tmp/tovi-song-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/song.enka";
    }
    void TearDown() override {
        // Some tests take the folder's write permission away, and without it the entries inside
        // could not be removed.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }

    void Write(const USongData& record) {
        // A failed ASSERT leaves only this helper, so the calling test would carry on.
        ASSERT_TRUE(WriteSongFile(path_, tovi::kDefaultDigestSalt, record).ok());
    }
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    static Bytes ReadBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // Stores the bytes as they are, without computing a digest, so a test can put a damaged file
    // in place.
    void WriteBytes(const Bytes& bytes) {
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            names.push_back(entry.path().filename());
        return names;
    }
    // A replacement by rename brings a new inode and a write in place moves the modification time.
    // Equal identities therefore show that a file was left alone even when its bytes would have
    // come out the same.
    struct Identity {
        ino_t inode;
        timespec mtime;
        bool operator==(const Identity& o) const {
            return inode == o.inode && mtime.tv_sec == o.mtime.tv_sec &&
                   mtime.tv_nsec == o.mtime.tv_nsec;
        }
    };
    Identity IdentityOf() const {
        struct stat info {};
        stat(path_.c_str(), &info);
        return {info.st_ino, info.st_mtim};
    }
    // Reads with the flag set, as the song object does.
    bool Read(USongData& record, int32_t& code) {
        return ReadSongFile(path_, tovi::kDefaultDigestSalt, true, record, code);
    }

    std::string dir_, path_;
};

// The expected digests are fixed text. If the scheme changed, tests that write and then read would
// still pass, because both sides would change together.
TEST(SongDigest, IsMd5OfSaltZeroByteAndRecordInLowerCaseHex) {
    const Bytes zeros(kSongRecordSize, 0);
    SongDigest digest;
    ASSERT_TRUE(ComputeSongDigest(tovi::kDefaultDigestSalt, zeros.data(), zeros.size(), digest));
    EXPECT_EQ(std::string(digest.begin(), digest.end()), "d929564e0eb78188fea1a38c1f6d550c");
    ASSERT_TRUE(ComputeSongDigest(std::string(26, 'x'), reinterpret_cast<const uint8_t*>("abc"), 3,
                                  digest));
    EXPECT_EQ(std::string(digest.begin(), digest.end()), "e4df152af391f914f02883c2651f6374");
}

TEST_F(SongFileTest, RefusesDamagedOrMisshapenFilesAndLeavesThemAlone) {
    Write(RecordWithPersonalData());
    const Bytes valid = ReadBytes(path_);
    ASSERT_EQ(valid.size(), kSongFileSize);
    // Digits sort below 'a', so the search stops at the first letter. The upper-case variant needs
    // a letter, as changing the case of a digit does nothing.
    size_t hexLetter = 0;
    while (valid[hexLetter] < 'a') ++hexLetter;  // a digest holds a letter with overwhelming odds

    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Offsets count from the start of the file: 0 is in the digest, 32 is the first record byte,
    // and 2300 is record byte 2268, inside the personal fields.
    auto flipped = [&](size_t offset) {
        Bytes b = valid;
        b[offset] ^= 0x01;
        return b;
    };
    Bytes upper = valid;
    upper[hexLetter] = static_cast<uint8_t>(std::toupper(upper[hexLetter]));
    const Case cases[] = {
        {"first record byte changed", flipped(32)},
        {"a personal byte changed", flipped(2300)},
        {"last byte changed", flipped(kSongFileSize - 1)},
        {"a digest digit changed", flipped(0)},
        {"a digest letter in upper case", upper},
        {"empty", {}},
        {"digest only", Bytes(valid.begin(), valid.begin() + 32)},
        {"one byte short", Bytes(valid.begin(), valid.end() - 1)},
        {"one byte over",
         [&] {
             Bytes b = valid;
             b.push_back(0);
             return b;
         }()},
    };
    for (const Case& c : cases) {
        WriteBytes(c.bytes);
        USongData record = MakeEmptySongRecord();
        // A marker value, which shows that a refused read does not touch the caller's record.
        record.tempo = 99;
        int32_t code = 0;
        EXPECT_FALSE(Read(record, code)) << c.name;
        EXPECT_EQ(code, kResultOutOfMemory) << c.name;
        EXPECT_EQ(record.tempo, 99) << c.name << ": the caller's record is kept";
        EXPECT_EQ(ReadBytes(path_), c.bytes) << c.name;
    }
    USongData record;
    int32_t code = 0;
    EXPECT_FALSE(
        ReadSongFile(dir_ + "/missing.enka", tovi::kDefaultDigestSalt, true, record, code));
    EXPECT_EQ(code, kResultOutOfMemory);
}

TEST_F(SongFileTest, EachSaltReadsOnlyItsOwnFilesInOneProcess) {
    // Two installations' salts side by side: neither needs the settings.
    const std::string otherSalt = "abcdefghijklmnopqrstuvwxyz";
    const std::string otherPath = dir_ + "/other.enka";
    // The record is already blank, so a successful read returns it unchanged and has no reason to
    // write the file.
    const USongData record = BlankRecord();
    Write(record);
    ASSERT_TRUE(WriteSongFile(otherPath, otherSalt, record).ok());
    EXPECT_NE(ReadBytes(path_), ReadBytes(otherPath)) << "two salts, two digests";

    for (const auto& [path, salt, other] :
         {std::tuple{path_, std::string(kDefaultDigestSalt), otherSalt},
          std::tuple{otherPath, otherSalt, std::string(kDefaultDigestSalt)}}) {
        SCOPED_TRACE(path);
        const Bytes before = ReadBytes(path);
        USongData loaded;
        int32_t code = 0;
        EXPECT_TRUE(ReadSongFile(path, salt, true, loaded, code));
        EXPECT_EQ(std::memcmp(&loaded, &record, sizeof record), 0);
        EXPECT_FALSE(ReadSongFile(path, other, true, loaded, code));
        EXPECT_EQ(code, kResultOutOfMemory) << "refused as a damaged file";
        // The plain load accepts a file with the wrong salt and leaves the verdict in digestValid,
        // where ReadSongFile refuses it.
        const auto contents = LoadSongFile(path, other);
        ASSERT_TRUE(contents.ok());
        EXPECT_FALSE(contents->digestValid);
        EXPECT_EQ(ReadBytes(path), before);
    }
}

TEST_F(SongFileTest, RefusesWhatIsNotARegularFileWithoutBlocking) {
    const std::string fifo = dir_ + "/pipe.enka";
    // Opening a pipe for reading normally waits for a writer, and none ever comes here. A reader
    // that opened it like a plain file would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    for (const std::string& path : {fifo, dir_}) {
        USongData record;
        int32_t code = 0;
        EXPECT_FALSE(ReadSongFile(path, tovi::kDefaultDigestSalt, true, record, code)) << path;
        EXPECT_EQ(code, kResultOutOfMemory) << path;
        EXPECT_FALSE(LoadSongFile(path, tovi::kDefaultDigestSalt).ok()) << path;
    }
}

TEST_F(SongFileTest, AlreadyBlankFileIsNeverWritten) {
    Write(BlankRecord());
    const Bytes before = ReadBytes(path_);
    const Identity identity = IdentityOf();
    USongData record;
    int32_t code = 0;
    ASSERT_TRUE(Read(record, code));
    // The record starts at byte 32, right after the digest.
    EXPECT_EQ(std::memcmp(&record, before.data() + 32, kSongRecordSize), 0);
    // Comparing bytes alone would miss a rewrite that produced the same content.
    EXPECT_TRUE(IdentityOf() == identity);
    EXPECT_EQ(ReadBytes(path_), before);
}

TEST_F(SongFileTest, PersonalDataIsBlankedAndWrittenBackOnce) {
    Write(RecordWithPersonalData());
    // Sets a mode the replacement has to copy, so the permission check below does not depend on
    // the umask.
    chmod(path_.c_str(), 0640);
    const Bytes before = ReadBytes(path_);
    USongData record;
    int32_t code = 0;
    ASSERT_TRUE(Read(record, code));
    EXPECT_TRUE(IsPersonalDataBlank(record));
    EXPECT_EQ(code, kResultOutOfMemory) << "stays so until the song is built";

    const Bytes after = ReadBytes(path_);
    ASSERT_EQ(after.size(), kSongFileSize);
    // 2292 is the 32 digest bytes plus the 2260 record bytes in front of the personal fields.
    EXPECT_TRUE(std::equal(before.begin() + 32, before.begin() + 2292, after.begin() + 32))
        << "every byte before the personal fields is kept";
    const USongData blank = BlankRecord();
    // The personal fields take the remaining 320 bytes, so together with the check above this
    // covers the whole record.
    EXPECT_EQ(std::memcmp(after.data() + 2292, RecordBytes(blank) + 2260, 320), 0);
    SongDigest digest;
    // The digest has to be computed again over the blanked record, or the next load would refuse
    // the file.
    ASSERT_TRUE(
        ComputeSongDigest(tovi::kDefaultDigestSalt, after.data() + 32, kSongRecordSize, digest));
    EXPECT_EQ(std::memcmp(after.data(), digest.data(), 32), 0);
    EXPECT_EQ(std::memcmp(&record, after.data() + 32, kSongRecordSize), 0);

    struct stat info;
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // The temporary file must be gone once the rename is done.
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"song.enka"});

    const Identity identity = IdentityOf();
    ASSERT_TRUE(Read(record, code));
    EXPECT_TRUE(IdentityOf() == identity) << "a second load does not write again";
}

// Without the flag, a file that may not be rewritten still loads and is blanked only in memory.
// With it, the load fails, because the personal data would stay on disk. The superuser gets no
// exception here, so the refusal has to come from the mode bits and not just from a failed open.
TEST_F(SongFileTest, ReadOnlyFileOrFolderFailsOnlyWithTheFlag) {
    struct Case {
        const char* name;
        mode_t fileMode, folderMode;
    };
    // In mode 0464 the group may write but the owner may not, so one write bit somewhere is not
    // enough.
    const Case cases[] = {
        {"read-only file", 0444, 0755},
        {"file without owner write", 0464, 0755},
        {"read-only folder", 0644, 0555},
    };
    for (const Case& c : cases) {
        // The last round may have left the folder read-only, which would stop both the unlink and
        // the new file.
        chmod(dir_.c_str(), 0755);
        // Starting without a file keeps the last round's mode from being carried over by Write.
        unlink(path_.c_str());
        Write(RecordWithPersonalData());
        chmod(path_.c_str(), c.fileMode);
        // The folder is closed last, since creating the song needs write permission on it.
        chmod(dir_.c_str(), c.folderMode);
        const Bytes before = ReadBytes(path_);

        USongData record = MakeEmptySongRecord();
        int32_t code = 0;
        EXPECT_FALSE(ReadSongFile(path_, tovi::kDefaultDigestSalt, true, record, code)) << c.name;
        EXPECT_EQ(code, kResultOpenFailed) << c.name;
        EXPECT_EQ(ReadBytes(path_), before) << c.name;

        EXPECT_TRUE(ReadSongFile(path_, tovi::kDefaultDigestSalt, false, record, code)) << c.name;
        EXPECT_TRUE(IsPersonalDataBlank(record)) << c.name << ": blanked in memory";
        EXPECT_EQ(ReadBytes(path_), before) << c.name;
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{"song.enka"}) << c.name;
    }
}

TEST_F(SongFileTest, RewriteFailingPartWayLeavesTheOriginalIntact) {
    Write(RecordWithPersonalData());
    const Bytes before = ReadBytes(path_);
    // Files may not grow past 1000 bytes: the temporary file's write fails
    // after its first 1000 bytes.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write that goes
    // over the limit returns an error instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again afterwards.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    USongData record;
    int32_t code = 0;
    const bool loaded = ReadSongFile(path_, tovi::kDefaultDigestSalt, true, record, code);
    // Restored before any check runs, so that neither the test output nor later files meet the
    // limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(loaded);
    EXPECT_EQ(code, kResultOpenFailed);
    EXPECT_EQ(ReadBytes(path_), before);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"song.enka"});
}

// Runs `hook` inside every rewrite, between the finished temporary file and
// the rename, for as long as it lives.
class RewriteHook {
  public:
    // The hook is one setting shared by the whole process. Two of these must not overlap, since
    // the first to end clears the hook for both.
    explicit RewriteHook(std::function<void()> hook) {
        SetBeforeReplaceHookForTests(std::move(hook));
    }
    // The hooks capture a test's local variables, so they must not stay installed after the scope
    // ends.
    ~RewriteHook() { SetBeforeReplaceHookForTests(nullptr); }
};

TEST_F(SongFileTest, SymlinkRePointedBetweenReadAndRewriteNeverRedirectsTheWrite) {
    // The shared folder holds a link to a song with personal data; someone
    // re-points it (or swaps the song for a link) at the victim's file while
    // the song is being rewritten.
    const std::string victim = dir_ + "/victim", link = dir_ + "/shared.enka";
    // A rewrite works on the song that was read. Re-pointing the link does not matter, because the
    // song is still in its place; putting a link where the song was makes the load fail. The
    // victim keeps its content and mode in both cases.
    struct Case {
        const char* name;
        std::function<void()> swap;
        bool loads;
    };
    const Case cases[] = {
        {"the link is re-pointed",
         [&] {
             fs::remove(link);
             fs::create_symlink(victim, link);
         },
         true},
        {"the song itself becomes a link",
         [&] {
             fs::rename(path_, dir_ + "/moved.enka");
             fs::create_symlink(victim, path_);
         },
         false},
    };
    for (const Case& c : cases) {
        // Clears what an earlier round left behind. Removing a link does not touch its target, and
        // removing a missing name is no error.
        fs::remove(link);
        fs::remove(path_);
        fs::remove(dir_ + "/moved.enka");
        Write(RecordWithPersonalData());
        fs::create_symlink(path_, link);
        { std::ofstream(victim) << "private"; }
        chmod(victim.c_str(), 0600);

        USongData record;
        int32_t code = 0;
        bool loaded;
        {
            // The inner scope limits the hook to this one load, so the checks below run without
            // it.
            RewriteHook hook(c.swap);
            loaded = ReadSongFile(link, tovi::kDefaultDigestSalt, true, record, code);
        }
        EXPECT_EQ(loaded, c.loads) << c.name;
        // symlink_status does not follow links, so it would notice the victim being replaced by
        // one.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(victim))) << c.name;
        EXPECT_EQ(ReadBytes(victim), Bytes({'p', 'r', 'i', 'v', 'a', 't', 'e'})) << c.name;
        struct stat info;
        ASSERT_EQ(stat(victim.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u) << c.name;
        if (c.loads) {
            // This load does not blank anything itself, so a blank record here means the file on
            // disk was rewritten.
            const auto song = LoadSongFile(path_, tovi::kDefaultDigestSalt);
            ASSERT_TRUE(song.ok()) << c.name;
            EXPECT_TRUE(IsPersonalDataBlank(song->record))
                << c.name << ": the song read is blanked";
        }
        for (const std::string& entry : FolderEntries())
            EXPECT_EQ(entry.find(".tmp-"), std::string::npos) << c.name << ": " << entry;
    }
}

// Another program may save a newer song under the same name while the old one is being blanked.
// The load must then fail and leave the newer file in place, because going on would replace it
// with the older song.
TEST_F(SongFileTest, SongRenamedOverTheFileDuringTheRewriteSurvives) {
    Write(RecordWithPersonalData());
    USongData newer = RecordWithPersonalData();
    newer.tempo = 140;
    // Created in the same folder, so the hook can move it over the song with a single rename.
    const std::string update = dir_ + "/update.enka";
    ASSERT_TRUE(WriteSongFile(update, tovi::kDefaultDigestSalt, newer).ok());
    const Bytes updated = ReadBytes(update);

    USongData record;
    int32_t code = 0;
    std::string why;
    bool loaded;
    {
        RewriteHook hook([&] { fs::rename(update, path_); });
        // The last argument is optional and receives the reason for the failure as text.
        loaded = ReadSongFile(path_, tovi::kDefaultDigestSalt, true, record, code, &why);
    }
    EXPECT_FALSE(loaded);
    EXPECT_EQ(code, kResultOpenFailed);
    EXPECT_NE(why.find("the file changed while it was being rewritten; it is unchanged"),
              std::string::npos)
        << why;
    // The newer song still holds its personal data: it is kept byte for byte, not blanked in
    // passing.
    EXPECT_EQ(ReadBytes(path_), updated);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"song.enka"});
}

TEST_F(SongFileTest, FolderBitIsCheckedAtTheRealFolder) {
    // The song and a link to it live in different folders; only the folder
    // that holds the song counts.
    const std::string real = dir_ + "/real", links = dir_ + "/links";
    struct Case {
        mode_t realMode, linksMode;
        bool rewritten;
    };
    const Case cases[] = {{0555, 0755, false}, {0755, 0555, true}};
    for (const Case& c : cases) {
        // From the second round on this makes the folders removable again. In the first round they
        // do not exist yet and the call has no effect.
        chmod(real.c_str(), 0755);
        chmod(links.c_str(), 0755);
        fs::remove_all(real);
        fs::remove_all(links);
        fs::create_directories(real);
        fs::create_directories(links);
        const std::string song = real + "/song.enka", link = links + "/song.enka";
        ASSERT_TRUE(WriteSongFile(song, tovi::kDefaultDigestSalt, RecordWithPersonalData()).ok());
        fs::create_symlink(song, link);
        const Bytes before = ReadBytes(song);
        chmod(real.c_str(), c.realMode);
        chmod(links.c_str(), c.linksMode);

        USongData record;
        int32_t code = 0;
        // With the real folder at 0555 the load fails although the link's folder is writable. With
        // the modes the other way round it succeeds.
        EXPECT_EQ(ReadSongFile(link, tovi::kDefaultDigestSalt, true, record, code), c.rewritten)
            << std::oct << c.realMode;
        EXPECT_EQ(ReadBytes(song) != before, c.rewritten) << std::oct << c.realMode;
        // The rewrite replaces the link's target, so the link itself must still be a link.
        EXPECT_TRUE(fs::is_symlink(link));
    }
    // TearDown opens only the top folder, so these two must be writable again for their contents
    // to be removed.
    chmod(real.c_str(), 0755);
    chmod(links.c_str(), 0755);
}

// A temporary file's name carries the number of the process that wrote it. A load removes those
// whose process is gone and keeps what has another form, another owner, a running process, or is
// no file at all.
TEST_F(SongFileTest, LeftoverTemporaryIsCleanedAtTheNextLoad) {
    Write(BlankRecord());
    const pid_t gone = fork();
    // _exit ends the child at once, without running the test program's exit handlers a second
    // time.
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    // A finished child keeps its process number until it is waited for, so only after this does
    // the number belong to no process.
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    // The parent process is running and is not the test itself, so it stands for another program's
    // rewrite.
    const std::string dead = std::to_string(gone), alive = std::to_string(getppid());
    auto make = [&](const std::string& name) { std::ofstream(dir_ + "/" + name) << "partial"; };
    make(".song.enka.tmp-" + dead + "-123");
    // Belongs to a different song, yet is missing from the expected list: cleaning covers the
    // whole folder, not just the song being loaded.
    make(".other.enka.tmp-" + dead + "-4");
    make(".song.enka.tmp-" + alive + "-123");  // a rewrite still running
    make(".song.enka.tmp-" + dead + "-x");     // not our pattern
    make("song.enka.tmp-" + dead + "-5");      // not hidden: not ours
    make(".song.enka.tmp-" + dead + "-6");
    // Handing a file to another user takes superuser rights, which this step needs.
    ASSERT_EQ(chown((dir_ + "/.song.enka.tmp-" + dead + "-6").c_str(), geteuid() + 1, -1), 0)
        << "someone else's";
    fs::create_directory(dir_ + "/.song.enka.tmp-" + dead + "-7");

    USongData record;
    int32_t code = 0;
    // The song is already blank and needs no rewrite, so the cleaning must be part of every
    // successful load such as this one.
    ASSERT_TRUE(Read(record, code));
    std::vector<std::string> left = FolderEntries();
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = {".song.enka.tmp-" + alive + "-123",
                                         ".song.enka.tmp-" + dead + "-6",
                                         ".song.enka.tmp-" + dead + "-7",
                                         ".song.enka.tmp-" + dead + "-x",
                                         "song.enka",
                                         "song.enka.tmp-" + dead + "-5"};
    // The two process numbers decide the order of the names.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

TEST_F(SongFileTest, RewriteKeepsOwnerAndGroupOrRefuses) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to act as two users";
    Write(RecordWithPersonalData());
    // Folder and file are open to everyone, so the refusal below is about ownership and not about
    // access.
    chmod(dir_.c_str(), 0777);
    chmod(path_.c_str(), 0666);
    ASSERT_EQ(chown(path_.c_str(), 4242, 4343), 0);
    const Bytes before = ReadBytes(path_);

    // Another user who may write the file and its folder, but not own it.
    USongData record;
    int32_t code = 0;
    // The group goes first, because once the user is no longer the superuser the group cannot be
    // changed. The way back runs in reverse order.
    ASSERT_EQ(setegid(65534), 0);
    ASSERT_EQ(seteuid(65534), 0);
    // The result is only stored here and checked after the rights are restored, so a failed check
    // cannot leave the process running as the other user.
    const bool asOther = ReadSongFile(path_, tovi::kDefaultDigestSalt, true, record, code);
    ASSERT_EQ(seteuid(0), 0);
    ASSERT_EQ(setegid(0), 0);
    EXPECT_FALSE(asOther);
    EXPECT_EQ(ReadBytes(path_), before);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"song.enka"});

    // The superuser may give the replacement the original's owner and group, so this time the
    // rewrite goes through.
    ASSERT_TRUE(Read(record, code)) << "as the owner's superuser it may";
    struct stat info;
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4242u);
    EXPECT_EQ(info.st_gid, 4343u);
    EXPECT_NE(ReadBytes(path_), before);
}

TEST(BlankPattern, WritesExactlyThePatternAndTouchesNothingElse) {
    USongData record = RecordWithPersonalData();
    // Fills the field to its last byte, so leftovers behind the 64 asterisks would show up where
    // zeros are expected.
    std::memset(record.personalField2, 0x77, sizeof record.personalField2);
    const USongData original = record;
    BlankPersonalData(record);
    const uint8_t* bytes = RecordBytes(record);
    EXPECT_EQ(std::memcmp(bytes, RecordBytes(original), 2260), 0);
    Bytes expected;
    // Each field is a run of pattern bytes and four zeros: 20 + 4, 64 + 4, 20 + 4 and 200 + 4 make
    // 320, which takes offset 2260 to the record's end at 2580.
    for (int i = 0; i < 10; ++i) expected.insert(expected.end(), {0x81, 0x96});
    expected.insert(expected.end(), 4, 0);
    expected.insert(expected.end(), 64, '*');
    expected.insert(expected.end(), 4, 0);
    for (int i = 0; i < 10; ++i) expected.insert(expected.end(), {0x81, 0x96});
    expected.insert(expected.end(), 4, 0);
    for (int i = 0; i < 100; ++i) expected.insert(expected.end(), {0x81, 0x40});
    expected.insert(expected.end(), 4, 0);
    EXPECT_EQ(Bytes(bytes + 2260, bytes + kSongRecordSize), expected);
    EXPECT_TRUE(IsPersonalDataBlank(record));
}

TEST(BlankPattern, TestLooksAtPatternBytesOnly) {
    struct Case {
        size_t recordOffset;
        bool stillBlank;
    };
    // Tries both sides of each boundary. In the first field, byte 19 is the last pattern byte and
    // counts, while bytes 20 to 23 are the closing zeros and are ignored.
    const Case cases[] = {
        {2260, false},     {2260 + 19, false}, {2260 + 20, true},   {2260 + 23, true},
        {2284, false},     {2284 + 63, false}, {2284 + 64, true},   {2352 + 1, false},
        {2352 + 22, true}, {2376, false},      {2376 + 199, false}, {2376 + 203, true},
        {2259, true},  // the byte before the personal fields
    };
    for (const Case& c : cases) {
        USongData record = BlankRecord();
        // XOR with a nonzero value always changes the byte, whatever it held.
        RecordBytes(record)[c.recordOffset] ^= 0x11;
        EXPECT_EQ(IsPersonalDataBlank(record), c.stillBlank) << "offset " << c.recordOffset;
    }
}

TEST_F(SongFileTest, WrittenFilesVerifyAndKeepPermissions) {
    // With the mask 027 an ordinary new file of mode 0666 ends up as 0640. The old mask is put
    // back at once, since it applies to the whole process.
    const mode_t savedMask = umask(027);
    Write(BlankRecord());
    umask(savedMask);
    struct stat info;
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << "a new file follows the umask";
    chmod(path_.c_str(), 0604);
    Write(RecordWithPersonalData());
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0604u) << "a replaced file keeps its bits";

    const auto contents = LoadSongFile(path_, tovi::kDefaultDigestSalt);
    ASSERT_TRUE(contents.ok()) << contents.error().message;
    EXPECT_TRUE(contents->digestValid);
    EXPECT_EQ(
        std::memcmp(&contents->record, RecordBytes(RecordWithPersonalData()), kSongRecordSize), 0);

    Bytes bytes = ReadBytes(path_);
    // File byte 40 is record byte 8, so the stored digest no longer matches.
    bytes[40] ^= 1;
    WriteBytes(bytes);
    const auto tampered = LoadSongFile(path_, tovi::kDefaultDigestSalt);
    ASSERT_TRUE(tampered.ok());
    EXPECT_FALSE(tampered->digestValid);
    // Content that does not match is still returned by LoadSongFile, but a file of the wrong size
    // is an error.
    WriteBytes(Bytes(100, 0));
    EXPECT_FALSE(LoadSongFile(path_, tovi::kDefaultDigestSalt).ok());
}

TEST_F(SongFileTest, WriteIntoAMissingFolderFailsCleanly) {
    const Status status =
        WriteSongFile(dir_ + "/no/such/song.enka", tovi::kDefaultDigestSalt, BlankRecord());
    EXPECT_FALSE(status.ok());
    // The message has to name the file, so that a user can tell which save went wrong.
    EXPECT_NE(status.error().message.find("song.enka"), std::string::npos)
        << status.error().message;
}

}  // namespace
}  // namespace tovi
