// The settings file: the input is the user's file. Every value the program
// reads is read; a write that reports success must read back, and must keep
// every other value that could be read before it. A file holding a zero
// byte is exempt from the last: the key-file reader ends a line's value at
// the zero byte but strips a carriage return only before a line feed, so
// "X=a\r\0" reads as "a\r" and, once rewritten, as "a".
#include <cstring>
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
    }
    if (!store.Write("Fuzz", "a value")) return 0;
    const auto written = store.Read("Fuzz", 1024);
    if (!written || *written != "a value") fuzz::Broken("a written value does not read back");
    if (std::memchr(data, 0, size)) return 0;
    for (size_t i = 0; i + 1 < std::size(kNames); ++i) {
        const auto value = store.Read(kNames[i], 1024);
        if (had[i] && (!value || *value != before[i])) fuzz::Broken("a write lost another value");
    }
    return 0;
}
