#include "playback/play_midi_thread.h"

#include <chrono>
#include <thread>
#include <utility>

#include "midi/midi_data.h"
#include "platform/synth/live_output.h"
#include "platform/synth/synth_port.h"
#include "playback/accompaniment_gain.h"
#include "playback/accompaniment_schedule.h"
#include "playback/play_midi_time.h"
#include "playback/playback_strings.h"

namespace tovi {
namespace {

// Fills the one %s of a message with `argument`.
std::string FormatMessage(const std::string& text, const std::string& argument) {
    std::string out = text;
    const size_t at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, argument);
    return out;
}

}  // namespace

CPlayMidiThread::CPlayMidiThread(audio::OutputBackend& backend, int64_t outputLeadMs)
    : backend_(backend),
      outputLeadMs_(outputLeadMs),
      accompanimentGain_(synth::kAccompanimentGain) {}

CPlayMidiThread::~CPlayMidiThread() {
    CPlayMidiThread::Stop(20000, true);
}

int CPlayMidiThread::Stop(uint32_t timeoutMs, bool terminate) {
    StopPlaying();
    return CThread::Stop(timeoutMs, terminate);
}

bool CPlayMidiThread::Launch(const CMIDIData* score, std::vector<std::string> instrumentFiles,
                             std::string folder, uint32_t creationFlags) {
    SetError(nullptr);
    SetErrorDetail({});
    if (!stopRequest_.Create(true, false) || !idle_.Create(true, true)) {
        SetErrorById(kStrOutOfResources);
        return false;
    }
    score_ = score;
    instrumentFiles_ = std::move(instrumentFiles);
    folder_ = std::move(folder);
    if (Start(creationFlags, nullptr, 0)) return true;
    if (GetErrorMessage().empty()) SetErrorById(kStrMidiThreadFailed);
    return false;
}

bool CPlayMidiThread::Play(CPlayMidiTime* clock) {
    StopPlaying();
    idle_.ResetSignal();
    stopRequest_.ResetSignal();
    // The score may have been refilled since the last pass (a start part
    // way chases it into the pass score): scheduled afresh each time.
    schedule_ = score_ ? ScheduleAccompaniment(*score_) : std::nullopt;
    clock_ = clock;
    // Posted after the clock is set: the queue's hand-over publishes it.
    if (!Post(kPlayMidiMessage)) {
        clock_ = nullptr;
        idle_.SetSignal(true);
    }
    return true;
}

bool CPlayMidiThread::StopPlaying() {
    stopRequest_.SetSignal(true);
    // A thread that ended under us (Stop gave up on it) never signals idle.
    while (IsRunning())
        if (WaitIdle(100)) break;
    return true;
}

bool CPlayMidiThread::WaitIdle(uint32_t timeoutMs) {
    return idle_.WaitSignal(timeoutMs);
}

bool CPlayMidiThread::IsStopRequested() {
    // The loop asks this continuously while it polls the clock: read the
    // manual-reset event's state directly instead of through a timed wait.
    const auto handle = stopRequest_.Handle();
    return handle && handle->IsSet();
}

std::string CPlayMidiThread::GetErrorDetail() const {
    SyncLock lock(detailLock_);
    return errorDetail_;
}

void CPlayMidiThread::SetErrorDetail(std::string detail) {
    SyncLock lock(detailLock_);
    errorDetail_ = std::move(detail);
}

int CPlayMidiThread::Run() {
    if (!InitSynth()) {
        CloseSynth();
        return -1;  // without the start signal: Launch fails with our error text
    }
    const int result = CThread::Run();
    CloseSynth();
    return result;
}

int CPlayMidiThread::OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message != kPlayMidiMessage) return CThread::OnMessage(message, wParam, lParam);
    // The device is held, and sound rendered, only while a pass plays.
    // Held until the messages due at once are queued: they then sound on the
    // stream's first frames rather than a few buffers in.
    if (const auto resumed = output_ ? output_->Resume(true) : Status{}; resumed) {
        PlayLoop();
    } else {
        SetErrorById(kStrSynthInitFailed);
        SetErrorDetail(resumed.error().Text());
    }
    // The owner may drop the clock once the pass is over: nothing after
    // this (the all sound off of CloseSynth included) may read it.
    clock_ = nullptr;
    if (output_) output_->Pause();
    idle_.SetSignal(true);
    return 0;
}

bool CPlayMidiThread::InitSynth() {
    CloseSynth();
    synth::SynthOptions options;
    options.gain = ArrangedAccompanimentGain(accompanimentGain_, score_);
    auto port = synth::SynthPort::Create(options);
    if (!port) {
        SetErrorById(kStrInterfaceNotFound);
        SetError(FormatMessage(GetErrorMessage(), "FluidSynth").c_str());
        SetErrorDetail(port.error().Text());
        return false;
    }
    port_ = std::move(port.value());
    if (!LoadCollections(instrumentFiles_, folder_)) {
        SetErrorById(kStrDlsLoadFailed);
        return false;
    }
    auto output =
        synth::LiveOutput::Start(*port_, backend_, kOutputBufferFrames, kOutputBufferCount);
    if (!output) {
        SetErrorById(kStrSynthInitFailed);
        SetErrorDetail(output.error().Text());
        return false;
    }
    output_ = std::move(output.value());
    return true;
}

void CPlayMidiThread::CloseSynth() {
    AllSoundOff();
    output_.reset();
    UnloadCollections();
    port_.reset();
}

bool CPlayMidiThread::LoadCollections(const std::vector<std::string>& files, const std::string&) {
    // The files are full paths; the folder only matters to a loader that
    // resolves references between collections, which ours do not make.
    if (!port_) return false;
    const auto loaded = port_->LoadCollectionFiles(files);
    if (!loaded) SetErrorDetail(loaded.error().detail);
    return loaded.ok();
}

void CPlayMidiThread::UnloadCollections() {
    if (port_) port_->UnloadCollections();
}

void CPlayMidiThread::AllSoundOff() {
    if (!port_) return;
    for (uint8_t channel = 0; channel < 16; ++channel)
        SendMessage(0xB0 | channel, 120, 0, std::nullopt);
}

void CPlayMidiThread::SendMessage(uint8_t status, uint8_t data1, uint8_t data2,
                                  std::optional<int64_t> dueUs) {
    if (!port_) return;
    if (!output_ || !output_->IsResumed()) {
        port_->Send(status, data1, data2);
    } else if (dueUs) {
        AlignOutput();
        output_->Schedule(*dueUs, status, data1, data2);
    } else {
        output_->Send(status, data1, data2);
    }
}

void CPlayMidiThread::AlignOutput() {
    CPlayMidiTime* const clock = clock_;
    if (!clock) return;
    // The clock read between two readings of the stream: if this thread was
    // held up between them, they are too far apart to tell where the clock
    // stood, and the last alignment stands.
    const uint64_t before = output_->PositionFrames();
    const std::optional<int64_t> clockUs = clock->GetTimeUs();
    const uint64_t after = output_->PositionFrames();
    constexpr uint64_t kToleranceFrames = 44;  // a millisecond
    if (clockUs && after - before <= kToleranceFrames)
        output_->AlignClock(*clockUs, before + (after - before) / 2);
}

bool CPlayMidiThread::WaitForOutput() {
    if (!output_) return true;
    output_->Begin();
    // The output applies the last messages within its lead of the clock,
    // then the band's last notes ring out (as long as the offline render lets
    // them, kReleaseMs); should the backend stall, the pass still ends.
    using std::chrono::milliseconds;
    constexpr int64_t kWaitSlackMs = 500;
    constexpr int64_t kReleaseMs = 4000;
    const auto start = std::chrono::steady_clock::now();
    const auto applied = start + milliseconds(outputLeadMs_ + kWaitSlackMs);
    const auto released = applied + milliseconds(kReleaseMs);
    while (std::chrono::steady_clock::now() < (output_->AllApplied() ? released : applied) &&
           !(output_->AllApplied() && output_->IsQuiet())) {
        if (stopRequest_.WaitSignal(1)) {
            AllSoundOff();
            return false;
        }
    }
    return true;
}

int64_t CPlayMidiThread::GetTime() {
    CPlayMidiTime* const clock = clock_;
    return clock ? clock->GetTime() : 0;
}

bool CPlayMidiThread::PlayLoop() {
    if (!schedule_) return false;
    for (const ScheduledMessage& message : *schedule_) {
        if (IsStopRequested()) {
            AllSoundOff();
            return false;
        }
        const int64_t sendMs = message.dueMs - outputLeadMs_;
        for (int64_t nowMs = GetTime(); nowMs < sendMs; nowMs = GetTime()) {
            if (output_) output_->Begin();
            const int64_t remainingMs = sendMs - nowMs;
            // Sleeping on the stop request wakes the loop the moment it is asked to end.
            if (remainingMs > kPollWindowMs
                    ? stopRequest_.WaitSignal(static_cast<uint32_t>(remainingMs - kPollWindowMs))
                    : IsStopRequested()) {
                AllSoundOff();
                return false;
            }
        }
        SendMessage(message.status, message.data1, message.data2, message.dueUs);
        std::this_thread::yield();
    }
    return WaitForOutput();
}

}  // namespace tovi
