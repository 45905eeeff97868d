// A scratch folder of one test run. Several build trees run these tests at
// once on one machine, so the name carries the process id.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace tovi::kit {

inline std::filesystem::path ScratchDir(const std::string& name) {
    const auto dir =
        std::filesystem::path(testing::TempDir()) / (name + "." + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace tovi::kit
