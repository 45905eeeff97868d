// A fixture with the shortest composable song written to a scratch folder
// of the test's own, for the commands that play or render a whole song.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_runner.h"

namespace tovi::testing {

class ShortSongTest : public ::testing::Test {
  protected:
    // `timeoutSeconds`: how long one command may run before it is killed (0: no limit).
    explicit ShortSongTest(int timeoutSeconds = 0) : timeoutSeconds_(timeoutSeconds) {}
    void SetUp() override {
        char pattern[] = "/tmp/tovi-short-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        song_ = dir_ + "/short.enka";
        std::ofstream(dir_ + "/short.txt") << kShortSong;
        const CliRun composed = Run({"compose", dir_ + "/short.txt", "-o", song_});
        ASSERT_EQ(composed.exitCode, 0) << composed.err;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    CliRun Run(const std::vector<std::string>& args) {
        return RunTovilane(args, dir_, timeoutSeconds_);
    }
    std::string dir_, song_;

  private:
    int timeoutSeconds_;
};

}  // namespace tovi::testing
