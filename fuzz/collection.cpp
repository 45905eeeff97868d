// DLS and SoundFont 2 collections through our loader into a short render:
// the input is the collection (its kind is told by its bytes, as for a
// file); a loaded one plays a few notes on the programs it holds.
#include <sanitizer/lsan_interface.h>

#include <cstring>
#include <span>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/synth/synth_port.h"

using namespace tovi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto port = [] {
        synth::SynthOptions options;
        options.reverb = false;
        options.chorus = false;
        auto created = synth::SynthPort::Create(options);
        if (!created) fuzz::Broken("no synthesiser");
        return std::move(created.value());
    }();
    port->UnloadCollections();
    // FluidSynth's own SoundFont parser (2.3) loses 48 bytes on some damaged
    // files; that is not ours to find, so its allocations are not counted.
    // Our DLS loader, which also runs inside FluidSynth's load call, is.
    const bool soundFont = size >= 12 && std::memcmp(data + 8, "sfbk", 4) == 0;
    if (soundFont) __lsan_disable();
    const auto loaded = port->LoadCollection(std::span<const uint8_t>(data, size), "fuzz");
    if (soundFont) __lsan_enable();
    if (!loaded) return 0;

    std::vector<float> stereo(2 * 1024);
    int notes = 0;
    for (int program = 0; program < 128 && notes < 4; ++program) {
        if (!port->CollectionOfProgram(program)) continue;
        const uint8_t channel = static_cast<uint8_t>(notes);
        port->Send(0xC0 | channel, static_cast<uint8_t>(program));
        port->Send(0x90 | channel, static_cast<uint8_t>(36 + 17 * notes), 100);
        ++notes;
    }
    port->Send(0x99, 38, 100);  // the drum channel plays whatever it has
    for (int block = 0; block < 4; ++block) port->RenderFloat(stereo.data(), 1024);
    port->AllSoundOff();
    port->RenderFloat(stereo.data(), 256);
    return 0;
}
