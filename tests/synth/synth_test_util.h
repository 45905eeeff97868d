// Helpers shared by the synthesiser tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/scramble.h"
#include "platform/synth/synth_port.h"
#include "tests/synth/signal_measure.h"

namespace tovi::synth::testing {

inline std::string KitPath(std::string_view file) {
    return std::string(TOVI_DATA_DIR) + "/dls/" + std::string(file);
}

// The plain bytes of a kit collection file.
inline std::vector<uint8_t> KitBytes(std::string_view file) {
    uint8_t* data = nullptr;
    size_t size = 0;
    std::vector<uint8_t> bytes;
    if (LoadScrambledFile(KitPath(file), &data, &size) == 0 && size > 0) {
        bytes.assign(data, data + size);
        FreeScrambledData(data);
    }
    return bytes;
}

// A dry port (no reverb or chorus), so that silence is exact and levels
// compare cleanly.
inline std::unique_ptr<SynthPort> DryPort() {
    SynthOptions options;
    options.gain = 0.2;
    options.reverb = false;
    options.chorus = false;
    auto port = SynthPort::Create(options);
    EXPECT_TRUE(port.ok()) << (port.ok() ? "" : port.error().Text());
    return port.ok() ? std::move(port.value()) : nullptr;
}

// Renders `frames` of stereo and returns the mono mix.
inline std::vector<float> RenderMono(SynthPort& port, size_t frames) {
    std::vector<float> stereo(2 * frames);
    port.RenderFloat(stereo.data(), frames);
    return Mono(stereo);
}

// Plays one note on a channel for `holdFrames`, then lets it ring for
// `tailFrames`; returns the mono mix of both.
inline std::vector<float> PlayNote(SynthPort& port, int channel, int key, int velocity,
                                   size_t holdFrames, size_t tailFrames) {
    port.Send(static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(key),
              static_cast<uint8_t>(velocity));
    std::vector<float> out = RenderMono(port, holdFrames);
    port.Send(static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(key), 0);
    std::vector<float> tail = RenderMono(port, tailFrames);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

}  // namespace tovi::synth::testing
