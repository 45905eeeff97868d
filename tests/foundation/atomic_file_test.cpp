/*
 * Exercises whole-file and streamed replacement against a fresh temporary folder per test. The
 * one-call writer goes through the fixture's Write helper, while the streamed tests write to the
 * raw descriptor and then commit, abandon or discard. The checks look at what another reader of
 * the folder would see: the target's content, its mode and links, and the number of directory
 * entries, which reveals a leftover temporary file.
 */
#include "foundation/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tovi {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/tovi-atomic-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    // A path that cannot be opened reads as an empty string, so comparing with non-empty text also
    // proves that the file exists.
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    Status Write(const std::string& path, const std::string& text) {
        return WriteFileAtomically(path, reinterpret_cast<const uint8_t*>(text.data()),
                                   text.size());
    }
    std::string dir_;
};

TEST_F(AtomicFileTest, ReplacesTheFileALinkNamesAndKeepsTheLink) {
    const std::string target = dir_ + "/target", link = dir_ + "/link";
    std::ofstream(target) << "old";
    // The mode is set explicitly so the umask has no say in it. A replacement that kept a new
    // file's own mode would fail the 0640 check below.
    chmod(target.c_str(), 0640);
    fs::create_symlink(target, link);
    ASSERT_TRUE(Write(link, "new").ok());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Slurp(target), "new");
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(AtomicFileTest, RefusesToReplaceAFolderAndLeavesNothingBehind) {
    fs::create_directory(dir_ + "/folder");
    const Status status = Write(dir_ + "/folder", "x");
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.error().message.find("folder"), std::string::npos) << status.error().message;
    EXPECT_TRUE(fs::is_directory(dir_ + "/folder"));
    // The single entry is the folder itself; a temporary file left by the failed write would make
    // it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// The streaming writer: the target changes only on Commit, and a file
// abandoned before it (a failed render) leaves no temporary file behind.
TEST_F(AtomicFileTest, AStreamedFileReplacesTheTargetOnlyWhenCommitted) {
    const std::string target = dir_ + "/take.wav";
    std::ofstream(target) << "old";
    auto entries = [&] {
        return std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
    };
    // The abandoned pass comes first, so the committing pass still starts from "old".
    for (const bool commit : {false, true}) {
        {
            // The inner block ends the file's life before the checks after it, so the uncommitted
            // pass tests what destruction alone cleans up.
            Result<AtomicFile> file = AtomicFile::Create(target);
            ASSERT_TRUE(file) << file.error().message;
            ASSERT_EQ(::write(file->fd(), "new", 3), 3);
            ASSERT_EQ(::write(file->fd(), " take", 5), 5);
            EXPECT_EQ(Slurp(target), "old") << "nothing shows before the commit";
            EXPECT_EQ(entries(), 2) << "the temporary file beside it";
            if (commit) {
                ASSERT_TRUE(file->Commit());
                EXPECT_EQ(file->fd(), -1);
                EXPECT_FALSE(file->Commit()) << "a second commit has nothing to commit";
            }
        }
        EXPECT_EQ(Slurp(target), commit ? "new take" : "old");
        EXPECT_EQ(entries(), 1) << (commit ? "committed" : "abandoned");
    }

    // Moved, the file is committed or discarded once, by its new owner.
    Result<AtomicFile> file = AtomicFile::Create(target);
    ASSERT_TRUE(file);
    AtomicFile moved = std::move(*file);
    ASSERT_EQ(::write(moved.fd(), "third", 5), 5);
    moved.Discard();
    EXPECT_EQ(Slurp(target), "new take");
    EXPECT_EQ(entries(), 1);

    // The parent folder does not exist, so creation itself fails and the error carries the errno
    // value.
    const Result<AtomicFile> refused = AtomicFile::Create(dir_ + "/missing/take.wav");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ENOENT) << refused.error().message;
}

}  // namespace
}  // namespace tovi
