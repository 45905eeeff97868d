#include "foundation/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
        char pattern[] = "/tmp/tovi-atomic-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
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
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tovi
