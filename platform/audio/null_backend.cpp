/*
 * Supplies a backend whose streams keep time without a device, by opening each as a PacedStream
 * with no sink.
 */
#include "platform/audio/backends.h"
#include "platform/audio/paced_stream.h"

namespace tovi::audio {
namespace {

class NullBackend final : public OutputBackend {
  public:
    explicit NullBackend(unsigned speed) : speed_(speed) {}
    std::string name() const override {
        // Normal speed gives the bare name; others carry the number, as in "null:4".
        return speed_ == 1 ? "null" : "null:" + std::to_string(speed_);
    }
    Result<std::unique_ptr<OutputStream>> Open(const Format& format, StreamRole,
                                               DoneCallback done) override {
        // PacedStream divides by the sample rate to time its buffers, so zero must stop here.
        if (format.sampleRate == 0 || format.channels == 0)
            return Error{"unsupported audio format"};
        return std::unique_ptr<OutputStream>(
            std::make_unique<PacedStream>(format, std::move(done), nullptr, speed_));
    }

  private:
    unsigned speed_;
};

}  // namespace

std::unique_ptr<OutputBackend> MakeNullBackend(unsigned speed) {
    return std::make_unique<NullBackend>(speed);
}

}  // namespace tovi::audio
