#include "voice/echo_process.h"

#include <cmath>
#include <cstring>

namespace tovi {
namespace {

constexpr double kWetGain = 0.5;
// The feedback is a 32-bit float constant widened to double.
constexpr double kFeedback = static_cast<double>(0.3f);
constexpr double kOutputScale = 1.5;
constexpr size_t kHeaderBytes = 12;

int Limit(double value) {
    if (value > 32767.0) value = 32767.0;
    if (value < -32768.0) value = -32768.0;
    return static_cast<int>(value);  // truncates toward zero
}

struct EchoHeader {
    int32_t writeIndex;
    int32_t counterA;
    int32_t counterB;
};

}  // namespace

size_t EchoStateBytes(int sampleRateHz) {
    return static_cast<size_t>(static_cast<int>(sampleRateHz * 0.4)) * 2 + kHeaderBytes;
}

int EchoProcess(int channels, int sampleRateHz, double delayMs, int frameCount,
                const int16_t* input, int16_t* output, bool noTail, uint8_t* state) {
    if (channels != 1 || frameCount < 0) return 0;
    EchoHeader header;
    std::memcpy(&header, state, sizeof header);
    auto* line = reinterpret_cast<int16_t*>(state + kHeaderBytes);
    const size_t lineCapacity = (EchoStateBytes(sampleRateHz) - kHeaderBytes) / 2;

    const double delaySamples = sampleRateHz * delayMs * 0.001;
    const int tailSamples = static_cast<int>(5.0 * delaySamples);
    int lineLength = 2 * static_cast<int>(delaySamples);
    if (lineLength > static_cast<int>(lineCapacity)) lineLength = static_cast<int>(lineCapacity);
    const int total = frameCount + (noTail ? 0 : (tailSamples > 0 ? tailSamples - 1 : 0));

    int writeIndex = header.writeIndex;
    if (writeIndex < 0 || writeIndex >= lineLength) writeIndex = 0;
    const int d = delaySamples != 0.0 ? static_cast<int>(delaySamples) : 0;
    // w, the delayed sample of the previous step, continues from the last
    // block: it still sits in the line, d places before the last write, and
    // nothing has overwritten it since. Starting it at 0 instead would drop
    // one feedback term per block, a click once a second.
    int delayed = 0;
    if (lineLength > 0 && d > 0 && d <= lineLength) {
        int from = writeIndex - 1 - d;
        while (from < 0) from += lineLength;
        delayed = line[from];
    }
    for (int i = 0; i < total; ++i) {
        const int x = i < frameCount ? input[i] : 0;
        ++header.counterA;
        ++header.counterB;
        const int s = Limit(x + kFeedback * delayed);
        if (lineLength > 0) {
            line[writeIndex] = static_cast<int16_t>(s);
            const int stored = writeIndex;
            if (++writeIndex >= lineLength) writeIndex = 0;
            if (d == 0 || d > lineLength) {
                delayed = 0;
            } else {
                int from = stored - d;
                if (from < 0) from += lineLength;
                delayed = line[from];
            }
        } else {
            delayed = 0;
        }
        const int e = Limit(kWetGain * delayed);
        output[i] = static_cast<int16_t>(Limit((x - e) / kOutputScale));
    }
    header.writeIndex = writeIndex;
    std::memcpy(state, &header, sizeof header);
    return total;
}

}  // namespace tovi
