// A private settings tree per test: a user file and two system files in a
// fresh temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/settings/settings_store.h"

namespace tovi::testing {

class SettingsTree : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tovi-settings-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        files_.userFile = root_ + "/home/ORVEL/TovilaneViewer.conf";
        files_.systemFiles = {root_ + "/sys1/ORVEL/TovilaneViewer.conf",
                              root_ + "/sys2/ORVEL/TovilaneViewer.conf"};
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // Writes a whole settings file: "[TovilaneViewer]" and the given lines.
    static void WriteFile(const std::string& path, const std::string& lines) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "[TovilaneViewer]\n" << lines;
    }
    void WriteUser(const std::string& lines) { WriteFile(files_.userFile, lines); }
    void WriteSystem(const std::string& lines, int index = 0) {
        WriteFile(files_.systemFiles[static_cast<size_t>(index)], lines);
    }
    SettingsStore Store() const { return SettingsStore(files_); }

    std::string root_;
    SettingsFiles files_;
};

}  // namespace tovi::testing
