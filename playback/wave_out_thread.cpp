#include "playback/wave_out_thread.h"

#include <new>
#include <vector>

#include "playback/playback_strings.h"
#include "voice/audio_data_source.h"

namespace tovi {
namespace {

// How long DoStop waits for a buffer the stream owes it before it gives up
// on it: a stream reports every buffer by the time Reset returns, so this
// only bounds a backend that breaks that promise.
constexpr uint32_t kReturnWaitMs = 2000;

}  // namespace

bool CWaveHdr::Allocate(uint32_t bytes) {
    Free();
    data_.reset(new (std::nothrow) uint8_t[bytes]);
    if (!data_) return false;
    bufferBytes_ = bytes;
    return true;
}

void CWaveHdr::Free() {
    data_.reset();
    bufferBytes_ = 0;
    recordedBytes = 0;
}

CWaveOutThread::CWaveOutThread(audio::OutputBackend& backend) : backend_(backend) {}

CWaveOutThread::~CWaveOutThread() {
    CWaveOutThread::Stop(20000, true);
    source_.reset();
}

bool CWaveOutThread::Start(uint32_t creationFlags, void* security, size_t stackSize) {
    if (!stopping_.Create(true, false) || !idle_.Create(true, true)) {
        SetErrorById(kStrOutOfMemory);
        return false;
    }
    if (!CThread::Start(creationFlags, security, stackSize)) {
        SetErrorById(kStrWaveThreadFailed);
        return false;
    }
    return true;
}

int CWaveOutThread::Stop(uint32_t timeoutMs, bool terminate) {
    StopPlaying(true);
    return CThread::Stop(timeoutMs, terminate);
}

CWaveOutListener* CWaveOutThread::SetListener(CWaveOutListener* listener) {
    SyncLock lock(lock_);
    CWaveOutListener* previous = listener_;
    listener_ = listener;
    return previous;
}

bool CWaveOutThread::OpenStream(const PcmFormat& format) {
    // The streams play interleaved signed 16-bit samples and nothing else.
    if (format.formatTag != 1 || format.bitsPerSample != 16 || format.channels == 0 ||
        format.samplesPerSec == 0)
        return false;
    const uintptr_t streamId = ++streamSerial_;
    auto stream = backend_.Open(
        audio::Format{format.samplesPerSec, format.channels}, audio::StreamRole::kVoice,
        [this, streamId](const audio::QueuedBuffer& done) {
            Post(kWaveOutDoneMessage, streamId, reinterpret_cast<intptr_t>(done.cookie));
        });
    if (!stream) return false;
    SyncLock positionLock(positionLock_);
    stream_ = std::move(stream.value());
    stream_->SetMuted(muted_);
    frameBytes_ = 2u * format.channels;
    sampleRate_ = format.samplesPerSec;
    return true;
}

bool CWaveOutThread::Play(AudioDataSource* source) {
    if (!source) return false;
    if (!IsRunning()) {
        SetErrorById(kStrWaveThreadFailed);
        return false;
    }
    if (GetOpenPosition()) StopPlaying(true);
    {
        SyncLock lock(lock_);
        source_.reset(source);
        if (!OpenStream(source->GetFormat())) {
            SetErrorById(kStrWaveDeviceOpenFailed);
            return false;
        }
        idle_.ResetSignal();
        stopping_.ResetSignal();
        if (QueueBuffers(source)) return true;
    }
    // Outside the lock: the thread needs it to take the buffers back.
    StopPlaying(true);
    SetErrorById(kStrVoiceDataInitFailed);
    return false;
}

void CWaveOutThread::SetMuted(bool muted) {
    SyncLock hold(lock_);
    muted_ = muted;
    if (stream_) stream_->SetMuted(muted);
}

bool CWaveOutThread::IsMuted() {
    SyncLock hold(lock_);
    return muted_;
}

bool CWaveOutThread::StopPlaying(bool wait) {
    if (!Post(kWaveOutStopMessage, streamSerial_.load())) return false;
    if (wait) WaitIdle(kInfinite);
    return true;
}

std::optional<uint32_t> CWaveOutThread::GetOpenPosition() {
    SyncLock lock(positionLock_);
    if (!stream_ || sampleRate_ == 0) return std::nullopt;
    return static_cast<uint32_t>(stream_->PositionFrames() * 1000u / sampleRate_);
}

std::optional<int64_t> CWaveOutThread::GetOpenPositionUs() {
    SyncLock lock(positionLock_);
    if (!stream_ || sampleRate_ == 0) return std::nullopt;
    const uint64_t frames = stream_->PositionFrames();
    return static_cast<int64_t>(frames / sampleRate_ * 1000000u +
                                frames % sampleRate_ * 1000000u / sampleRate_);
}

uint32_t CWaveOutThread::GetPosition() {
    return GetOpenPosition().value_or(0);
}

bool CWaveOutThread::IsStopping() {
    return stopping_.IsSignaled();
}

bool CWaveOutThread::WaitIdle(uint32_t timeoutMs) {
    return idle_.WaitSignal(timeoutMs);
}

int CWaveOutThread::OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    SyncLock lock(lock_);
    switch (message) {
        case kWaveOutDoneMessage:
            OnBufferDone(wParam, reinterpret_cast<CWaveHdr*>(lParam));
            return 0;
        case kWaveOutStopMessage:
            DoStop(wParam);
            return 0;
        default:
            return CThread::OnMessage(message, wParam, lParam);
    }
}

bool CWaveOutThread::FillBuffer(AudioDataSource* source, CWaveHdr* header) {
    header->recordedBytes = 0;
    if (source->IsFinished()) return true;
    uint32_t written = 0;
    const bool ok = source->Read(header->Data(), header->BufferBytes(), &written);
    header->recordedBytes = written > header->BufferBytes() ? header->BufferBytes() : written;
    return ok;
}

bool CWaveOutThread::WriteBuffer(CWaveHdr* header) {
    if (!stream_) return false;
    audio::QueuedBuffer buffer;
    buffer.samples = reinterpret_cast<const int16_t*>(header->Data());
    buffer.frames = header->recordedBytes / frameBytes_;
    buffer.cookie = header;
    return stream_->Queue(buffer).ok();
}

bool CWaveOutThread::QueueBuffers(AudioDataSource* source) {
    if (!source->Rewind()) return false;
    std::vector<std::unique_ptr<CWaveHdr>> headers;
    for (int i = 0; i < kBufferCount; ++i) {
        auto header = std::make_unique<CWaveHdr>();
        if (!header->Allocate(kBufferBytes) || !FillBuffer(source, header.get())) return false;
        if (header->recordedBytes < frameBytes_) break;
        headers.push_back(std::move(header));
    }
    for (auto& header : headers) {
        if (!WriteBuffer(header.get())) return false;  // the rest are freed with the list
        (void)header.release();                        // the stream has it; OnBufferDone deletes it
        ++outstanding_;
    }
    return true;
}

void CWaveOutThread::OnBufferDone(uintptr_t, CWaveHdr* header) {
    if (!header) return;
    if (source_ && !source_->IsFinished() && !IsStopping()) {
        if (!FillBuffer(source_.get(), header)) {
            Post(kWaveOutStopMessage, streamSerial_.load());
        } else if (header->recordedBytes >= frameBytes_ && WriteBuffer(header)) {
            return;  // back on the stream
        }
    }
    delete header;
    --outstanding_;
    if (outstanding_ <= 0 && stream_) Post(kWaveOutStopMessage, streamSerial_.load());
}

void CWaveOutThread::DoStop(uintptr_t serial) {
    // A request for an earlier stream may still be queued when Play has
    // opened the next one (a StopPlaying after playback had ended by itself
    // returns without waiting for it); it must not end the new playback.
    if (!stream_ || IsStopping() || serial != streamSerial_.load()) return;
    stopping_.SetSignal(true);
    stream_->Reset();
    // Every buffer comes back as a message; handle them now so each is
    // freed before the stream closes. A quit message met on the way is
    // posted again for the loop that called us.
    bool quitSeen = false;
    while (outstanding_ > 0 && WaitThreadMessage(kReturnWaitMs)) {
        ThreadMessage message;
        if (!PeekThreadMessage(message)) break;
        if (message.message == kWmQuit) {
            quitSeen = true;
            continue;
        }
        OnMessage(message.message, message.wParam, message.lParam);
    }
    std::unique_ptr<audio::OutputStream> closing;
    {
        SyncLock positionLock(positionLock_);
        closing = std::move(stream_);
    }
    closing.reset();  // outside the position lock: closing waits for the backend
    if (quitSeen) Post(kWmQuit);
    stopping_.ResetSignal();
    // The listener first: an owner that waited for idle may look at what
    // the listener recorded at once.
    NotifyListener(0, serial, 0);
    idle_.SetSignal(true);
}

void CWaveOutThread::NotifyListener(int flag, uintptr_t a, intptr_t b) {
    if (listener_) listener_->OnNotify(flag, a, b);
}

}  // namespace tovi
