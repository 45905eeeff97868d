#include "platform/audio/backends.h"
#include "platform/audio/paced_stream.h"

namespace tovi::audio {
namespace {

class NullBackend final : public OutputBackend {
  public:
    std::string name() const override { return "null"; }
    Result<std::unique_ptr<OutputStream>> Open(const Format& format, StreamRole,
                                               DoneCallback done) override {
        if (format.sampleRate == 0 || format.channels == 0)
            return Error{"unsupported audio format"};
        return std::unique_ptr<OutputStream>(
            std::make_unique<PacedStream>(format, std::move(done), nullptr));
    }
};

}  // namespace

std::unique_ptr<OutputBackend> MakeNullBackend() {
    return std::make_unique<NullBackend>();
}

}  // namespace tovi::audio
