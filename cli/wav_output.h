// Writing a WAV file that appears only when complete: the samples go to
// foundation's atomic file beside the target, renamed over it at the end.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/atomic_file.h"

namespace cli {

// 16-bit PCM, interleaved, written as it comes. Commit renames the finished
// file over the target; a writer destroyed before that removes its temporary
// file, so no partial file is left behind. Throws CommandError on failure.
class AtomicWavWriter {
  public:
    AtomicWavWriter(std::string path, int sampleRateHz, int channels);
    ~AtomicWavWriter();
    AtomicWavWriter(const AtomicWavWriter&) = delete;
    AtomicWavWriter& operator=(const AtomicWavWriter&) = delete;

    // False when the data could not be written (the disk is full...).
    bool Write(const int16_t* interleaved, size_t frames);
    void Commit();

  private:
    void Discard();

    std::string path_;
    std::optional<tovi::AtomicFile> target_;
    int channels_;
    SNDFILE* file_ = nullptr;
    bool failed_ = false;
};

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
