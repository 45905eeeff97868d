#include "voice/vocal_generator.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "foundation/atomic_file.h"
#include "lyrics/phoneme_timing.h"
#include "voice/pitch_tables.h"
#include "voice/score_events.h"

namespace tovi {
namespace {

constexpr int kFrameMs = 8;
// The pause a verse's sequence closes with, out of the gap after it: longer
// than the three lowest periods a pause needs besides the time it settles.
constexpr int kClosingPauseFrames = 12;

// The phonemes of a mora as the engine can sing them. A note shorter than
// its consonant would leave the vowel no frames: the engine drops such a
// vowel, the consonant then meets the next consonant or a pause, no unit of
// the dictionary covers that, and the whole verse falls silent. So the
// consonant gives up frames until the vowel keeps at least one. The frames
// added still sum to the mora's length, so the timing is unchanged.
std::vector<CPhn> SingablePhonemes(std::vector<CPhn> phonemes) {
    if (phonemes.size() != 2 || phonemes[1].FrameCount() >= 1) return phonemes;
    CPhn& consonant = phonemes[0];
    CPhn& vowel = phonemes[1];
    const int total = vowel.endFrame - consonant.startFrame;
    if (total >= 2) {
        consonant.endFrame = vowel.endFrame - 1;
        vowel.startFrame = consonant.endFrame;
        return phonemes;
    }
    // One frame or less: the vowel alone, which for a negative length only
    // moves the engine's clock back as the mora's end asks.
    vowel.startFrame = consonant.startFrame;
    if (total == 0) return {};
    return {vowel};
}

int64_t NoteLength(const std::vector<ScoreEvent>& events, size_t index) {
    const ScoreEvent& on = events[index];
    int64_t length = 0;
    for (size_t j = index + 1; j < events.size(); ++j) {
        const ScoreEvent& e = events[j];
        if (e.tick > on.tick) length = e.tick - on.tick;
        if (e.kind == ScoreEvent::Kind::kNoteOff && e.channel == on.channel && e.key == on.key)
            break;
        if (e.kind == ScoreEvent::Kind::kNoteOn && e.channel == on.channel && e.key == on.key &&
            e.velocity == 0 && length > 0)
            break;
        if (e.kind == ScoreEvent::Kind::kEndOfTrack) break;
    }
    return length;
}

// Whether the engine took a phoneme. One of a negative length is dropped on
// purpose (the engine moves its clock back instead, keeping the next one in
// time), so only a phoneme of its own length that is refused is a failure.
bool Added(int32_t result, int frames) {
    return result == kVoiceOk || frames < 0;
}

}  // namespace

CVocalGenerator::CVocalGenerator(VoiceEngine* engine) : engine_(engine) {}

CVocalGenerator::~CVocalGenerator() {
    DestroySequences();
}

void CVocalGenerator::DestroySequences() {
    for (PhonemeSequence* sequence : sequences_) PhonemeSequenceDestroy(sequence);
    sequences_.clear();
}

int32_t CVocalGenerator::TicksToMs(int division, int64_t ticks) const {
    const double denominator = static_cast<double>(tempo_) * division;
    if (denominator <= 0.0) return 0;
    return static_cast<int32_t>(static_cast<double>(ticks) * 60000.0 / denominator);
}

void CVocalGenerator::RecordPitchBend(int channel, int value, int32_t timeMs) {
    CPitchBendValue& state = pitchBendState_[channel];
    // value is -8192..8191 around the centre; the range maps full deflection to
    // rangeSemitones, in 1/128-semitone steps.
    const int steps = value * state.rangeSemitones * 128 / 8192;
    CPitchBendInfo info;
    info.channel = channel;
    info.semitoneOffset = steps >= 0 ? steps / 128 : -((-steps + 127) / 128);
    info.fineStep = steps - info.semitoneOffset * 128;
    info.timeMs = timeMs;
    pitchBends_.push_back(info);
    state.lastValue = (value + 8192) >> 7;
}

bool CVocalGenerator::Prepare(const VocalSongSource* song) {
    notes_.RemoveAll();
    moraCount_ = 0;
    songEndMs_ = 0;
    DestroySequences();
    gapBytes_.clear();
    moras_.clear();
    pitchBends_.clear();
    pitchBendState_.clear();
    if (!song) return false;

    std::string codes;
    song->GetLyricCodes(codes);
    song_ = song;
    const CMIDIData* score = song->GetVocalScore();
    ScoreEvents scoreEvents;
    if (!score || !ReadScoreEvents(*score, scoreEvents)) return false;
    const std::vector<ScoreEvent>& events = scoreEvents.events;

    for (size_t k = 0; k < events.size(); ++k) {
        const ScoreEvent& e = events[k];
        switch (e.kind) {
            case ScoreEvent::Kind::kNoteOn: {
                if (e.velocity <= 0) break;
                CNoteInfo note;
                note.channel = e.channel;
                note.key = e.key;
                note.velocity = e.velocity;
                note.startMs = TicksToMs(scoreEvents.division, e.tick);
                note.durationMs = TicksToMs(scoreEvents.division, NoteLength(events, k));
                notes_.Add(note);
                if (note.channel == kMoraMarkerChannel) ++moraCount_;
                songEndMs_ = std::max(songEndMs_, note.startMs + note.durationMs);
                break;
            }
            case ScoreEvent::Kind::kTempo:
                tempo_ = 60000000 / std::max<int32_t>(1, e.tempoUsPerQuarter);
                break;
            case ScoreEvent::Kind::kPitchBend:
                RecordPitchBend(e.channel, e.bendValue, TicksToMs(scoreEvents.division, e.tick));
                break;
            default:
                break;
        }
    }
    return AssignLyrics(codes) && BuildPitchCurve() && BuildSequences();
}

bool CVocalGenerator::AssignLyrics(const std::string& codes) {
    moras_.clear();
    const int usable = std::min(static_cast<int>(codes.size() / 3), moraCount_);
    int position = 0;
    const int count = notes_.GetCount();
    for (int i = 0; i < count; ++i) {
        const CNoteInfo& marker = notes_.GetAt(i);
        if (marker.channel != kMoraMarkerChannel) continue;
        int32_t limit = songEndMs_;
        for (int j = i + 1; j < count; ++j) {
            if (notes_.GetAt(j).channel == kMoraMarkerChannel) {
                limit = notes_.GetAt(j).startMs - 16;
                break;
            }
        }
        int32_t end = 0;
        for (int j = 0; j < count; ++j) {
            const CNoteInfo& note = notes_.GetAt(j);
            if (note.channel != kMelodyChannel || note.startMs >= limit - 8) continue;
            end = std::min(limit, std::max(end, note.startMs + note.durationMs));
        }
        if (end == 0) end = limit;
        std::string code = "N  ";
        if (position < usable) code = codes.substr(static_cast<size_t>(position++) * 3, 3);
        moras_.emplace_back(code, marker.startMs / kFrameMs, end / kFrameMs);
    }
    return true;
}

bool CVocalGenerator::BuildPitchCurve() {
    int32_t lastFrame = songEndMs_ / kFrameMs;
    for (const CPhonemeInfo& mora : moras_) lastFrame = std::max(lastFrame, mora.endFrame);
    pitchCurve_.assign(static_cast<size_t>(std::max(0, lastFrame)) + 10, -1);
    const int curveSize = static_cast<int>(pitchCurve_.size());

    std::vector<int32_t> keys(pitchCurve_.size(), -1);
    for (int n = 0; n < notes_.GetCount(); ++n) {
        const CNoteInfo& note = notes_.GetAt(n);
        if (note.channel != kMelodyChannel) continue;
        const int first = note.startMs / kFrameMs;
        for (int i = 0; i < note.durationMs / kFrameMs; ++i)
            if (first + i >= 0 && first + i < curveSize) keys[first + i] = note.key;
    }
    size_t bend = 0;
    int semitoneOffset = 0;
    int fineStep = 0;
    for (int j = 0; j < curveSize; ++j) {
        // The last bend whose frame lies before j is in force.
        while (bend < pitchBends_.size() && pitchBends_[bend].timeMs / kFrameMs < j) {
            semitoneOffset = pitchBends_[bend].semitoneOffset;
            fineStep = pitchBends_[bend].fineStep;
            ++bend;
        }
        if (keys[j] != -1) pitchCurve_[j] = KeyFrequencyHz(keys[j] + semitoneOffset, fineStep);
    }
    Transpose();
    Glide();
    Vibrato();
    FillGaps();
    return true;
}

void CVocalGenerator::Transpose() {
    for (int32_t& hz : pitchCurve_)
        if (hz != -1) hz = TransposeHz(hz, kTranspositionSemitones);
}

void CVocalGenerator::Glide() {
    const int glideFrames = kGlideTimeMs / kFrameMs;         // 15
    const int gapLimitFrames = kGlideGapLimitMs / kFrameMs;  // 50
    const int size = static_cast<int>(pitchCurve_.size());
    int r = 0;
    while (r < size && pitchCurve_[r] == -1) ++r;
    bool active = false;
    int glideStart = 0;
    int32_t from = 0;
    while (r < size) {
        const int32_t value = pitchCurve_[r];
        int e = r;
        while (e + 1 < size && pitchCurve_[e + 1] == value) ++e;
        if (active) {
            for (int i = r; i <= e; ++i) {
                const double x = static_cast<double>(i - glideStart) / glideFrames;
                if (x >= 1.0) {
                    active = false;
                    break;
                }
                pitchCurve_[i] = static_cast<int32_t>(from * (1.0 - x) + value * x);
            }
        }
        int next = e + 1;
        while (next < size && pitchCurve_[next] == -1) ++next;
        if (next >= size) break;
        if (next - e <= gapLimitFrames) {
            active = true;
            glideStart = next;
            from = pitchCurve_[e];
        } else {
            active = false;
        }
        r = next;
    }
}

void CVocalGenerator::Vibrato() {
    constexpr float kOnsetMs = 500.0f;
    constexpr float kRatePerMs = 0.005f;
    constexpr float kFadePerMs = 0.002f;
    constexpr double kTwoPi = 6.283185307179586;
    const int size = static_cast<int>(pitchCurve_.size());
    for (const CPhonemeInfo& mora : moras_) {
        for (int i = 0; i < mora.endFrame - mora.startFrame; ++i) {
            const int frame = mora.startFrame + i;
            if (frame < 0 || frame >= size) continue;
            const double t = 8.0 * i;
            if (t < kOnsetMs) continue;
            const double d = t - kOnsetMs;
            double v = 5.0 * std::sin(kTwoPi * kRatePerMs * d);
            if (d < kOnsetMs) v *= (1.0 - (kOnsetMs - d) * kFadePerMs);
            if (pitchCurve_[frame] != -1)
                pitchCurve_[frame] = static_cast<int32_t>(pitchCurve_[frame] + v);
        }
    }
}

void CVocalGenerator::FillGaps() {
    int32_t carried = 100;
    for (int32_t hz : pitchCurve_) {
        if (hz != -1) {
            carried = hz;
            break;
        }
    }
    for (int32_t& hz : pitchCurve_) {
        if (hz == -1)
            hz = carried;
        else
            carried = hz;
    }
}

bool CVocalGenerator::AddPhoneme(PhonemeSequence* sequence, const CPhn& phoneme) {
    const int frames = phoneme.FrameCount();
    const int size = static_cast<int>(pitchCurve_.size());
    const int first = std::clamp(phoneme.startFrame, 0, size);
    // The curve always reaches past every mora; a phoneme that would still
    // run off its end reads a padded copy instead of memory beyond it.
    if (frames > 0 && first + frames > size) {
        std::vector<int32_t> padded(static_cast<size_t>(frames),
                                    pitchCurve_.empty() ? 100 : pitchCurve_.back());
        std::copy(pitchCurve_.begin() + first, pitchCurve_.end(), padded.begin());
        return Added(PhonemeSequenceAdd(sequence, phoneme.name.c_str(), frames, padded.data()),
                     frames);
    }
    return Added(PhonemeSequenceAdd(sequence, phoneme.name.c_str(), frames,
                                    pitchCurve_.empty() ? nullptr : pitchCurve_.data() + first),
                 frames);
}

bool CVocalGenerator::BuildSequences() {
    // Adjacent moras get a one-frame breath between them. The frame is
    // taken from the end of the earlier mora's last phoneme as well, so the
    // pause shortens it instead of pushing every later mora back.
    for (size_t i = 1; i < moras_.size(); ++i) {
        CPhonemeInfo& previous = moras_[i - 1];
        if (previous.endFrame >= moras_[i].startFrame) {
            --previous.endFrame;
            if (!previous.phonemes.empty() && previous.phonemes.back().endFrame > previous.endFrame)
                previous.phonemes.back().endFrame = previous.endFrame;
        }
    }
    segments_.RemoveAll();
    DestroySequences();
    gapBytes_.clear();
    leadInBorrowBytes_ = 0;

    int phrasesPerVerse = 0;
    int verseCount = 0;
    if (!song_ || !song_->GetVerseLayout(phrasesPerVerse, verseCount)) return false;
    const int moraTotal = static_cast<int>(moras_.size());
    auto endMs = [&](int m) { return moras_[static_cast<size_t>(m)].endFrame * kFrameMs; };
    auto startMs = [&](int m) { return moras_[static_cast<size_t>(m)].startFrame * kFrameMs; };

    // A sequence the engine refused to build would sing a verse short or not
    // at all while the song still played on; none is kept instead.
    auto fail = [this] {
        DestroySequences();
        gapBytes_.clear();
        return false;
    };
    int m = 0;
    for (int v = 0; v < verseCount; ++v) {
        PhonemeSequence* sequence = nullptr;
        if (PhonemeSequenceCreate(engine_, &sequence) != kVoiceOk || !sequence) return fail();
        // Owned from here on, whatever fails later.
        sequences_.push_back(sequence);
        // Past the last mora marker the verse has nothing left to sing: its
        // gap and segments stop at the last marker instead of reading on.
        const int first = std::min(m, moraTotal);
        const int startFrame = first < moraTotal ? moras_[first].startFrame
                               : moraTotal > 0   ? moras_[moraTotal - 1].endFrame
                                                 : 0;
        const int previousEnd = first > 0 ? moras_[first - 1].endFrame : 0;
        const uint32_t gap = static_cast<uint32_t>(std::max(0, startFrame - previousEnd));
        if (v > 0) {
            segments_.Add(new CSegmentInfo("", previousEnd * kFrameMs, startFrame * kFrameMs,
                                           kSegmentInterlude));
        }
        int g = 0;
        for (int l = 0; l < phrasesPerVerse; ++l) {
            const VocalPhrase phrase = song_->GetPhrase(phrasesPerVerse * v + l);
            const int n = phrase.firstMoraCount == 5
                              ? 5
                              : std::max(0, phrase.firstMoraCount + phrase.secondMoraCount);
            const int a = m + g;
            const int b = std::min(m + g + n - 1, moraTotal - 1);
            if (n > 0 && a < moraTotal) {
                int32_t from = startMs(a);
                int32_t to = endMs(b);
                if (to <= from) to = from + kFrameMs;  // a wipe always has a length
                segments_.Add(new CSegmentInfo(phrase.displayText, from, to, kSegmentPhrase));
            }
            g += n;
        }
        const int sung = std::max(0, std::min(g, moraTotal - m));
        std::vector<std::vector<CPhn>> sungPhonemes(static_cast<size_t>(sung));
        int fromSilence = 0;
        for (int k = 0; k < sung; ++k) {
            std::vector<CPhn>& phonemes = sungPhonemes[static_cast<size_t>(k)];
            phonemes = moras_[static_cast<size_t>(m + k)].phonemes;
            if (k == 0) {
                const int leadInFrames =
                    v == 0 ? static_cast<int>(LeadInBytes() / kBytesPerFrame) : 0;
                fromSilence = MoveConsonantBeforeBeat(phonemes, nullptr,
                                                      static_cast<int>(gap) + leadInFrames);
            } else {
                MoveConsonantBeforeBeat(phonemes, &sungPhonemes[static_cast<size_t>(k - 1)], 0);
            }
            phonemes = SingablePhonemes(std::move(phonemes));
        }
        for (int k = 0; k < sung; ++k) {
            const std::vector<CPhn>& phonemes = sungPhonemes[static_cast<size_t>(k)];
            if (k > 0 && !phonemes.empty()) {
                const std::vector<CPhn>& previous = sungPhonemes[static_cast<size_t>(k - 1)];
                const int previousEndFrame = previous.empty()
                                                 ? moras_[static_cast<size_t>(m + k - 1)].endFrame
                                                 : previous.back().endFrame;
                if (previousEndFrame < phonemes.front().startFrame &&
                    !AddPhoneme(sequence, CPhn("Q", previousEndFrame, phonemes.front().startFrame)))
                    return fail();
            }
            for (const CPhn& phoneme : phonemes)
                if (!AddPhoneme(sequence, phoneme)) return fail();
        }
        // The first consonant sings in the silence before the verse: the gap
        // gives it the frames, and before the first verse the lead-in too.
        const uint32_t fromGap = std::min(gap, static_cast<uint32_t>(fromSilence));
        if (v == 0)
            leadInBorrowBytes_ = (static_cast<uint32_t>(fromSilence) - fromGap) * kBytesPerFrame;
        // The engine fits a phoneme to whole periods, so a sequence that
        // ends on its last vowel runs a few periods over or under its frames;
        // only a pause of its own settles that inside the sequence. The
        // previous verse closes with one taken from the start of this gap,
        // or every later verse would start that much late.
        uint32_t toPrevious = 0;
        if (v > 0) {
            PhonemeSequence* previous = sequences_[sequences_.size() - 2];
            toPrevious = std::min(gap - fromGap, static_cast<uint32_t>(kClosingPauseFrames));
            if (toPrevious > 0 &&
                !AddPhoneme(previous,
                            CPhn("Q", previousEnd, previousEnd + static_cast<int>(toPrevious))))
                return fail();
            if (PhonemeSequenceEnd(previous) != kVoiceOk) return fail();
        }
        gapBytes_.push_back((gap - fromGap - toPrevious) * kBytesPerFrame);
        m += g;
    }
    if (!sequences_.empty() && PhonemeSequenceEnd(sequences_.back()) != kVoiceOk) return fail();
    if (segments_.GetCount() > 0) {
        const int last = segments_.GetAt(segments_.GetCount() - 1)->endMs;
        segments_.Add(
            new CSegmentInfo("", last, last + song_->GetEndingTime() * 1000 / 60, kSegmentEnding));
    }
    const int32_t leadInMs = song_->GetLeadInTime() * 1000 / 60;
    segments_.Shift(leadInMs);
    segments_.Insert(0, new CSegmentInfo("", 0, leadInMs, kSegmentLeadIn));
    for (int i = 1; i < segments_.GetCount(); ++i) {
        CSegmentInfo* segment = segments_.GetAt(i);
        const int previousEnd = segments_.GetAt(i - 1)->endMs;
        if (segment->startMs != previousEnd) segment->startMs = previousEnd;
    }
    return true;
}

uint32_t CVocalGenerator::LeadInBytes() const {
    return song_ ? static_cast<uint32_t>(song_->GetLeadInTime() * 32000 / 120) * 2 : 0;
}

uint32_t CVocalGenerator::EndingBytes() const {
    return song_ ? static_cast<uint32_t>(song_->GetEndingTime() * 32000 / 120) * 2 : 0;
}

void CVocalGenerator::StopVoice() {
    pendingSilenceBytes_ = 0;
    endingSilenceBytes_ = 0;
    EngineStop();
}

bool CVocalGenerator::StartVoice() {
    StopVoice();
    currentSequence_ = 0;
    pendingSilenceBytes_ = LeadInBytes() - std::min(LeadInBytes(), leadInBorrowBytes_);
    endingSilenceBytes_ = EndingBytes();
    if (!gapBytes_.empty()) pendingSilenceBytes_ += gapBytes_.front();
    if (sequences_.empty()) return false;
    if (EngineStart(sequences_.front()) != kVoiceOk) return false;
    finished_ = false;
    return true;
}

bool CVocalGenerator::Read(uint8_t* destination, uint32_t byteCount, uint32_t* written) {
    *written = 0;
    if (byteCount == 0) return true;
    uint32_t wanted = byteCount;
    int emptyReads = 0;  // an engine that keeps yielding nothing would spin forever
    while (currentSequence_ < static_cast<int>(sequences_.size())) {
        if (pendingSilenceBytes_ > 0) {
            const uint32_t k = std::min(pendingSilenceBytes_, wanted);
            std::memset(destination + *written, 0, k);
            pendingSilenceBytes_ -= k;
            *written += k;
            wanted -= k;
            if (wanted == 0) return true;
        }
        int32_t gotBytes = 0;
        const int32_t result =
            EngineRead(destination + *written, static_cast<int32_t>(wanted), &gotBytes);
        if (result < 0) return false;
        const uint32_t got = std::min(static_cast<uint32_t>(std::max(0, gotBytes)), wanted);
        if (result > 0 && got == 0 && ++emptyReads > 64) return false;
        *written += got;
        wanted -= got;
        if (result == 0) {
            ++currentSequence_;
            if (currentSequence_ >= static_cast<int>(sequences_.size())) break;
            // A verse that cannot be rendered would end at once, and every later
            // one would come early.
            if (EngineStart(sequences_[static_cast<size_t>(currentSequence_)]) != kVoiceOk)
                return false;
            pendingSilenceBytes_ = static_cast<size_t>(currentSequence_) < gapBytes_.size()
                                       ? gapBytes_[static_cast<size_t>(currentSequence_)]
                                       : 0;
        }
        if (wanted == 0) return true;
    }
    if (wanted > 0 && endingSilenceBytes_ > 0) {
        const uint32_t k = std::min(endingSilenceBytes_, wanted);
        std::memset(destination + *written, 0, k);
        endingSilenceBytes_ -= k;
        *written += k;
        if (endingSilenceBytes_ > 0) return true;
    }
    if (endingSilenceBytes_ == 0) finished_ = true;
    return true;
}

bool CVocalGenerator::ReadAudio(uint8_t* destination, uint32_t byteCount, uint32_t* written) {
    return Read(destination, byteCount, written);
}

bool CVocalGenerator::WriteTo(std::FILE* stream) {
    if (!StartVoice()) return false;
    std::vector<uint8_t> buffer(16000);
    for (;;) {
        uint32_t got = 0;
        if (!ReadAudio(buffer.data(), static_cast<uint32_t>(buffer.size()), &got)) {
            StopVoice();
            return false;
        }
        if (got == 0) break;
        if (std::fwrite(buffer.data(), 1, got, stream) != got) {
            StopVoice();
            return false;
        }
    }
    StopVoice();
    return true;
}

bool CVocalGenerator::SaveFile(const std::string& path) {
    Result<AtomicFile> file = AtomicFile::Create(path);
    if (!file) return false;
    // The stream closes its own descriptor; the atomic file keeps the other.
    const int streamFd = ::dup(file->fd());
    std::FILE* stream = streamFd >= 0 ? ::fdopen(streamFd, "wb") : nullptr;
    if (!stream) {
        if (streamFd >= 0) ::close(streamFd);
        return false;
    }
    const bool written = WriteTo(stream);
    const bool closed = std::fclose(stream) == 0;
    return written && closed && file->Commit().ok();
}

}  // namespace tovi
