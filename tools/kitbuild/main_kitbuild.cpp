// tovi-kitbuild KIT_MUSIC_DIR OUT_MUSIC_DIR: compiles the notation sources
// into the music folder of a data root. The output folder is replaced as a
// whole, so a component removed from the sources leaves no stale file.
#include <cstdio>

#include "compose/notation.h"
#include "foundation/scramble.h"
#include "platform/settings/tovi_env.h"
#include "tools/kitbuild/kit_compile.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tovi-kitbuild KIT_MUSIC_DIR OUT_MUSIC_DIR\n");
        return 2;
    }
    // The components are written scrambled with the installation's key.
    tovi::SetScrambleKey(tovi::ToviEnv().GetScrambleKey());
    auto kit = tovi::kit::ParseKitSources(argv[1]);
    if (kit.errors.empty()) {
        auto errors = tovi::kit::ValidateKit(kit);
        kit.errors.insert(kit.errors.end(), errors.begin(), errors.end());
    }
    if (!kit.errors.empty()) {
        for (const auto& e : kit.errors) std::fprintf(stderr, "kit/music/%s\n", e.c_str());
        return 1;
    }
    auto written = tovi::kit::WriteMusicFolder(kit, argv[2]);
    if (!written.empty()) {
        std::fprintf(stderr, "tovi-kitbuild: %s\n", written.c_str());
        return 1;
    }
    return 0;
}
