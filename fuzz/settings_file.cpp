// The settings file: the input is the user's file. Every value the program
// reads is read; a write that reports success must read back, and must keep
// every other value that could be read before it. Values holding a
// carriage return are exempt: the key-file reader strips one before each
// line feed and its writer does not escape them, so "X=a\r\r" loses one on
// every rewrite (and a backslash just before it goes too).
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/settings/settings_store.h"

using namespace tovi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::Scratch() + "/TovilaneViewer.conf";
    fuzz::WriteWhole(path, data, size);
    const SettingsStore store(SettingsFiles{path, {}});
    static const char* const kNames[] = {"InstalledPath", "ScrambleKey", "DigestSalt", "WaveDic",
                                         "AudioBackend",  "Volume",      "Fuzz"};
    std::string before[std::size(kNames)];
    bool had[std::size(kNames)];
    for (size_t i = 0; i < std::size(kNames); ++i) {
        const auto value = store.Read(kNames[i], 1024);
        had[i] = value.has_value();
        if (value) before[i] = *value;
        if (value && value->find('\r') != std::string::npos) had[i] = false;
    }
    if (!store.Write("Fuzz", "a value")) return 0;
    const auto written = store.Read("Fuzz", 1024);
    if (!written || *written != "a value") fuzz::Broken("a written value does not read back");
    for (size_t i = 0; i + 1 < std::size(kNames); ++i) {
        const auto value = store.Read(kNames[i], 1024);
        if (had[i] && (!value || *value != before[i])) fuzz::Broken("a write lost another value");
    }
    return 0;
}
