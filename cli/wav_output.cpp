#include "cli/wav_output.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "cli/command.h"

namespace cli {

AtomicWavWriter::AtomicWavWriter(std::string path, int sampleRateHz, int channels)
    : path_(std::move(path)), channels_(channels) {
    const std::filesystem::path target(path_);
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    temporary_ = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(temporary_.data());
    if (fd < 0) throw CommandError(path_ + ": cannot create a file in " + folder.string());
    // mkstemp makes the file private; give it the mode a new file would get,
    // or the mode of the file it replaces.
    struct stat existing {};
    if (stat(path_.c_str(), &existing) == 0) {
        fchmod(fd, existing.st_mode & 07777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }

    SF_INFO info{};
    info.samplerate = sampleRateHz;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!file_) {
        close(fd);
        std::remove(temporary_.c_str());
        throw CommandError(path_ + ": cannot write WAV data");
    }
}

AtomicWavWriter::~AtomicWavWriter() {
    Discard();
}

void AtomicWavWriter::Discard() {
    if (!file_) return;
    sf_close(file_);
    file_ = nullptr;
    std::remove(temporary_.c_str());
}

bool AtomicWavWriter::Write(const int16_t* interleaved, size_t frames) {
    if (!file_ || failed_) return false;
    const auto count = static_cast<sf_count_t>(frames);
    failed_ = sf_writef_short(file_, interleaved, count) != count;
    return !failed_;
}

void AtomicWavWriter::Commit() {
    if (!file_) throw CommandError(path_ + ": writing failed");
    sf_write_sync(file_);
    const bool closed = sf_close(file_) == 0;
    file_ = nullptr;
    if (failed_ || !closed) {
        std::remove(temporary_.c_str());
        throw CommandError(path_ + ": writing failed (disk full?)");
    }
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        std::remove(temporary_.c_str());
        throw CommandError(path_ + ": cannot be replaced");
    }
}

void WriteWavAtomically(const std::string& path, const std::vector<int16_t>& samples,
                        int sampleRateHz, int channels) {
    AtomicWavWriter writer(path, sampleRateHz, channels);
    writer.Write(samples.data(), samples.size() / static_cast<size_t>(channels));
    writer.Commit();
}

ProgressBar::ProgressBar(std::string label)
    : label_(std::move(label)), enabled_(isatty(STDERR_FILENO) != 0) {}

ProgressBar::~ProgressBar() {
    if (enabled_ && lastShown_ >= 0) std::fputc('\n', stderr);
}

void ProgressBar::Update(double fraction) {
    if (!enabled_) return;
    const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
    if (percent == lastShown_) return;
    lastShown_ = percent;
    constexpr int kWidth = 40;
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label_.c_str(), filled,
                 "########################################", kWidth - filled, "", percent);
    std::fflush(stderr);
}

}  // namespace cli
