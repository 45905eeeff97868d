// Writing a WAV file that appears only when complete: the samples go to a
// temporary file beside the target, which is renamed over it at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// 16-bit PCM, interleaved. Throws CommandError on failure; no partial file
// is left behind.
void WriteWavAtomically(const std::string& path, const std::vector<int16_t>& samples,
                        int sampleRateHz, int channels);

// A one-line progress bar on stderr when it is a terminal; silent otherwise.
class ProgressBar {
public:
    explicit ProgressBar(std::string label);
    ~ProgressBar();
    void Update(double fraction);

private:
    std::string label_;
    bool enabled_;
    int lastShown_ = -1;
};

}  // namespace cli
