/*
 * Streams 16-bit samples through libsndfile into a temporary file that replaces the target at
 * Commit, and draws a percentage bar on stderr. Between construction and Commit, file_ and target_
 * are both live and share one descriptor. A short write is remembered in failed_, so a caller may
 * ignore what Write returns and still learn of the failure from Commit.
 */
#include "cli/wav_output.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "cli/command.h"

namespace cli {

AtomicWavWriter::AtomicWavWriter(std::string path, int sampleRateHz, int channels)
    : path_(std::move(path)), channels_(channels) {
    auto target = tovi::AtomicFile::Create(path_);
    if (!target) {
        const std::filesystem::path given(path_);
        throw CommandError(path_ + ": cannot create a file in " +
                           (given.has_parent_path() ? given.parent_path() : ".").string());
    }
    SF_INFO info{};
    info.samplerate = sampleRateHz;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // The descriptor stays the target's: it is flushed and renamed on commit.
    file_ = sf_open_fd(target->fd(), SFM_WRITE, &info, SF_FALSE);
    // A constructor that throws runs no destructor, so Discard is not called here; the local
    // target still owns the temporary file.
    if (!file_) throw CommandError(path_ + ": cannot write WAV data");
    target_.emplace(std::move(*target));
}

AtomicWavWriter::~AtomicWavWriter() {
    Discard();
}

// file_ closes first because sf_close still writes through the descriptor that target_ owns.
// Clearing both makes a second call harmless, as when Commit fails and the destructor follows.
void AtomicWavWriter::Discard() {
    if (file_) sf_close(file_);
    file_ = nullptr;
    target_.reset();
}

bool AtomicWavWriter::Write(const int16_t* interleaved, size_t frames) {
    if (!file_ || failed_) return false;
    const auto count = static_cast<sf_count_t>(frames);
    // The count is in frames, not samples. Once it falls short, later calls return false without
    // touching the file.
    failed_ = sf_writef_short(file_, interleaved, count) != count;
    return !failed_;
}

void AtomicWavWriter::Commit() {
    // A second Commit ends here, since the first one clears file_.
    if (!file_) throw CommandError(path_ + ": writing failed");
    // sf_close completes the WAV header, so it must come before the rename.
    const bool closed = sf_close(file_) == 0;
    file_ = nullptr;
    if (failed_ || !closed) {
        Discard();
        throw CommandError(path_ + ": writing failed (disk full?)");
    }
    const tovi::Status committed = target_->Commit();
    target_.reset();
    if (!committed) {
        // An error without a code counts as 0 and gets the general message.
        const int error = committed.error().code.value_or(0);
        if (error == ENOSPC || error == EDQUOT || error == EIO)
            throw CommandError(path_ + ": writing failed (disk full?)");
        throw CommandError(path_ + ": cannot be replaced");
    }
}

void WriteWavAtomically(const std::string& path, const std::vector<int16_t>& samples,
                        int sampleRateHz, int channels) {
    AtomicWavWriter writer(path, sampleRateHz, channels);
    // Frames are samples divided by channels: 88200 samples in stereo are 44100 frames.
    writer.Write(samples.data(), samples.size() / static_cast<size_t>(channels));
    writer.Commit();
}

ProgressBar::ProgressBar(std::string label)
    : label_(std::move(label)), enabled_(isatty(STDERR_FILENO) != 0) {}

ProgressBar::~ProgressBar() {
    // Ends the bar's line if one was drawn, so the next message starts on its own.
    if (enabled_ && lastShown_ >= 0) std::fputc('\n', stderr);
}

void ProgressBar::Update(double fraction) {
    if (!enabled_) return;
    const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
    // Redraws when the whole percentage changes, not at each call.
    if (percent == lastShown_) return;
    lastShown_ = percent;
    constexpr int kWidth = 40;
    // 37 % fills 37 * 40 / 100 = 14 cells and leaves 26 blank. The string of signs below must be
    // at least kWidth long.
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label_.c_str(), filled,
                 "########################################", kWidth - filled, "", percent);
    std::fflush(stderr);
}

}  // namespace cli
