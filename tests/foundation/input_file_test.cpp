/*
 * Checks that input paths are accepted only when they lead to a regular file, and that a refusal
 * comes from opening and not from a read that hangs. One test follows a link to a plain file and
 * reads it as bytes, then opens the file itself as a stream. The other builds a set of unsuitable
 * paths and sends each through the descriptor, stream and whole-file functions.
 */
#include "foundation/input_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace tovi {
namespace {

namespace fs = std::filesystem;

class InputFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tovi-input-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
};

TEST_F(InputFileTest, ReadsARegularFileThroughALink) {
    const std::string file = dir_ + "/plain", link = dir_ + "/link";
    std::ofstream(file, std::ios::binary) << "abc";
    fs::create_symlink(file, link);
    const auto bytes = ReadInputFile(link);
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "abc");

    const auto stream = OpenInputStream(file);
    ASSERT_TRUE(stream.ok()) << stream.error().message;
    // Four zeroed bytes with at most three read leave a terminator for the string comparison.
    char got[4] = {};
    EXPECT_EQ(std::fread(got, 1, 3, *stream), 3u) << "reads block again after the open";
    EXPECT_STREQ(got, "abc");
    // The caller owns the stream it was given and has to close it.
    std::fclose(*stream);
}

// Refused at once, before a read: a FIFO without a writer, a folder, a
// device, a socket, a missing file; each through every way in.
TEST_F(InputFileTest, RefusesWhatIsNotARegularFileWithoutBlocking) {
    const std::string fifo = dir_ + "/fifo", socketPath = dir_ + "/socket";
    // With no writer, a plain blocking open of a FIFO for reading would wait forever, so a
    // regression here shows as a hang and not as a failed check.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed above, so copying at most one byte less than the array keeps the path
    // terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    // Binding is what creates the socket's entry in the folder; no listen or accept is needed.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    struct Case {
        std::string path;
        const char* says;
    };
    const Case cases[] = {
        {fifo, "not a regular file"},
        {dir_, "is a folder"},
        {"/dev/zero", "not a regular file"},
        {socketPath, "cannot open"},  // a socket cannot even be opened
        {dir_ + "/missing", "No such file"},
    };
    for (const Case& c : cases) {
        const auto fd = OpenInputFile(c.path);
        ASSERT_FALSE(fd.ok()) << c.path;
        EXPECT_NE(fd.error().message.find(c.says), std::string::npos) << fd.error().message;
        // The message has to name the path as well as the reason.
        EXPECT_NE(fd.error().message.find(c.path), std::string::npos) << fd.error().message;
        EXPECT_FALSE(OpenInputStream(c.path).ok()) << c.path;
        EXPECT_FALSE(ReadInputFile(c.path).ok()) << c.path;
    }
    ::close(listener);
}

}  // namespace
}  // namespace tovi
