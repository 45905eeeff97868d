// What the fuzz targets share: a private scratch folder, whole-file writes,
// the build's data kit and its voice engine. Every target runs through the
// build's tovi-env, so settings and data are the build tree's own.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/voice_engine.h"
#include "voice/open_voice_engine.h"

namespace tovi::fuzz {

// A finding of our own: an invariant of the code under test broke.
[[noreturn]] inline void Broken(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// A folder of this process under /dev/shm (else /tmp), made once; removed
// by the operating system's cleaning, not here, so a crash keeps its files.
inline const std::string& Scratch() {
    static const std::string folder = [] {
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/tovi-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) Broken("cannot make a scratch folder");
        return pattern;
    }();
    return folder;
}

inline void WriteWhole(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Broken("cannot write a scratch file");
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) Broken("cannot write a scratch file");
        data += n;
        size -= static_cast<size_t>(n);
    }
    ::close(fd);
}

inline std::string DataDir() {
    return TOVI_DATA_DIR;
}

// The kit's voice engine, opened once for the whole run.
inline VoiceEngine* KitEngine() {
    static VoiceEngine* engine = [] {
        VoiceEngine* e = OpenVoiceEngineAt(DataDir() + "/dic/pelund006b.vsd");
        if (!e) Broken("the data kit has no voice dictionary; build the kit target");
        return e;
    }();
    return engine;
}

}  // namespace tovi::fuzz
