// The engine's entry points for opening, parameters and phoneme sequences;
// arguments are checked here and only here. Start, read and stop live with
// the output stage (engine/engine_output.cpp).
#include "engine/voice_engine.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "engine/allocation.h"
#include "engine/dictionary_format.h"
#include "engine/engine_object.h"
#include "engine/phoneme_sequence.h"

namespace tovi {

// ---- EngineParameters -------------------------------------------------------------------

bool EngineParameters::Build(uint8_t voiceMode) {
    // The mode comes from two flag bits, so 0 and 3 can also arrive here. They are refused before
    // the lock is taken, with both arrays left as they were.
    if (voiceMode != 1 && voiceMode != 2) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the level (setting 5) changes singing; the others are kept for
    // the interface's sake.
    working_ = {voiceMode == 1 ? 1 : 0, 3, 5, 0, 2, kDefaultLevel, 0};
    // Both arrays change under one hold of the lock, so a reader on another thread cannot see a
    // half-written set.
    shadow_ = working_;
    return true;
}

// The range test comes first, so a refused level leaves the old one in force: with a limit of 9, 9
// is stored and 10 or -1 changes nothing. The lock is needed because the level may be set from a
// different thread than the one that renders.
bool EngineParameters::SetLevel(int32_t level) {
    if (level < 0 || level > kMaxLevel) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    working_[kLevelSetting] = level;
    shadow_ = working_;
    return true;
}

int32_t EngineParameters::Level() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return working_[kLevelSetting];
}

// Returns a copy made under the lock, so the caller may read it at leisure. A later call to Shadow
// locks again and may already see a newer level.
std::array<int32_t, EngineParameters::kSettingCount> EngineParameters::Working() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return working_;
}

std::array<int32_t, EngineParameters::kSettingCount> EngineParameters::Shadow() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shadow_;
}

// ---- VoiceEngine ------------------------------------------------------------------------

VoiceEngine::~VoiceEngine() {
    // The renderer reads the command stream and the dictionary, so it goes
    // first and the dictionary (with its mapping) last.
    renderer.reset();
    core.index = IndexTables{};
    // The core holds a plain pointer to the stream, so it is cleared before the stream is freed
    // and cannot dangle.
    core.commandStream = nullptr;
    commandStream.reset();
}

VoiceEngine* VoiceEngineOpen(const char* dictionaryPath, int32_t /*reserved*/, int32_t sixteenBit,
                             int32_t* error, int32_t /*reserved2*/) {
    // Every failure leaves through here. The engine may be null or only partly built, so
    // EngineDelete has to accept both; deleting a partly built engine also destroys its dictionary
    // member.
    auto fail = [&](VoiceEngine* engine, int32_t code) -> VoiceEngine* {
        EngineDelete(engine);
        if (error) *error = code;
        return nullptr;
    };
    if (dictionaryPath == nullptr) return fail(nullptr, kVoiceBadDictionary);
    VoiceEngine* engine = EngineNew<VoiceEngine>();
    if (engine == nullptr) return fail(nullptr, kVoiceFailure);
    // Callers expect a status code, so an allocation failure inside any of these steps is caught
    // here and turned into kVoiceFailure instead of crossing the interface.
    try {
        const DictionaryOpenResult opened = engine->dictionary.Open(dictionaryPath);
        if (!opened) {
            // Running out of memory says nothing about the file, so it is kept apart from a
            // dictionary that is missing or invalid.
            return fail(engine, opened.status == DictionaryOpenResult::Status::kOutOfMemory
                                    ? kVoiceFailure
                                    : kVoiceBadDictionary);
        }
        engine->sampleWidth = sixteenBit != 0 ? 16 : 8;
        // This has to follow a successful Open, because VoiceMode reads the mapped header, which
        // is null until then.
        if (!engine->parameters.Build(engine->dictionary.VoiceMode()))
            return fail(engine, kVoiceFailure);
        // The core is given the address of the engine's own dictionary member, so the dictionary
        // must already be open and must stay in place as long as the core uses it.
        if (!engine->core.Init(&engine->dictionary, nullptr)) return fail(engine, kVoiceFailure);
    } catch (const std::bad_alloc&) {
        return fail(engine, kVoiceFailure);
    }
    // On success *error is not written, so callers should test the returned pointer rather than
    // the code.
    return engine;
}

int32_t VoiceEngineSetParameter(VoiceEngine* engine, int32_t level) {
    if (engine == nullptr) return kVoiceBadArgument;
    return engine->parameters.SetLevel(level) ? kVoiceOk : kVoiceBadArgument;
}

int32_t VoiceEngineClose(VoiceEngine* engine) {
    if (engine == nullptr) return kVoiceBadArgument;
    EngineDelete(engine);
    return kVoiceOk;
}

// ---- Phoneme sequences ------------------------------------------------------------------

int32_t PhonemeSequenceCreate(VoiceEngine* engine, PhonemeSequence** sequence) {
    if (engine == nullptr || sequence == nullptr) return kVoiceBadArgument;
    *sequence = EngineNew<PhonemeSequence>(int32_t(engine->dictionary.SampleRateHz()));
    // The pointer is stored before it is tested, so after kVoiceFailure the caller's handle is
    // null and not a stale value.
    return *sequence != nullptr ? kVoiceOk : kVoiceFailure;
}

int32_t PhonemeSequenceAdd(PhonemeSequence* sequence, const char* name, int32_t frameCount,
                           const int32_t* pitchHz) {
    if (sequence == nullptr) return kVoiceBadArgument;
    return sequence->Add(name, frameCount, pitchHz);
}

int32_t PhonemeSequenceEnd(PhonemeSequence* sequence) {
    if (sequence == nullptr) return kVoiceBadArgument;
    return sequence->End();
}

int32_t PhonemeSequenceDestroy(PhonemeSequence* sequence) {
    if (sequence == nullptr) return kVoiceBadArgument;
    EngineDelete(sequence);
    return kVoiceOk;
}

// ---- Inspection -------------------------------------------------------------------------

int32_t VoiceDictionaryInspect(const char* path, VoiceDictionaryInfo* info, char* problem,
                               int32_t problemBytes) {
    if (path == nullptr || info == nullptr) return kVoiceBadArgument;
    *info = VoiceDictionaryInfo{};
    // This dictionary is local to the call. If an engine has the same path open, the registry
    // shares that mapping and only counts one more reference.
    VoiceDictionary dictionary;
    DictionaryOpenResult opened;
    try {
        opened = dictionary.Open(path);
    } catch (const std::bad_alloc&) {
        opened = {DictionaryOpenResult::Status::kOutOfMemory, "out of memory"};
    }
    if (!opened) {
        if (problem != nullptr && problemBytes > 0) {
            // One byte is kept for the terminator: a buffer of 16 takes at most 15 characters of
            // text, and a buffer of 1 receives just the NUL. With a null or zero-sized buffer the
            // text is dropped and only the status is returned.
            const size_t n = std::min(opened.problem.size(), size_t(problemBytes - 1));
            std::memcpy(problem, opened.problem.data(), n);
            problem[n] = '\0';
        }
        return opened.status == DictionaryOpenResult::Status::kOutOfMemory ? kVoiceFailure
                                                                           : kVoiceBadDictionary;
    }
    // The header pointer refers to mapped bytes that go away with the local dictionary, so values
    // are copied into info and no pointer is kept.
    const uint8_t* h = dictionary.Header();
    info->fileBytes = uint32_t(dictionary.FileBytes());
    info->formatMark = h[vsd::kFormatMarkOffset];
    info->flags = h[vsd::kFlagsOffset];
    info->kind = h[vsd::kKindOffset];
    info->revision = h[vsd::kRevisionOffset];
    info->voiceMode = dictionary.VoiceMode();
    info->encoding = uint8_t(dictionary.Encoding());
    info->deemphasis = dictionary.DeemphasisCoefficient();
    info->sampleRateHz = dictionary.SampleRateHz();
    std::copy_n(dictionary.RateValues(), vsd::kRateValueCount, info->rateValues);
    info->decodeBufferBytes = dictionary.DecodeBufferBytes();
    info->indexTablesOffset = dictionary.SectionOffset(vsd::kIndexTablesOffset);
    info->unitTableOffset = dictionary.SectionOffset(vsd::kUnitTableOffset);
    info->unitTableBytes = dictionary.UnitTableBytes();
    info->amplitudeTableOffset = dictionary.SectionOffset(vsd::kAmplitudeTableOffset);
    info->amplitudeTableBytes = dictionary.AmplitudeTableBytes();
    info->pitchMarksOffset = dictionary.SectionOffset(vsd::kPitchMarksOffset);
    info->pitchMarksBytes = dictionary.PitchMarkBytes();
    info->waveDataOffset = dictionary.SectionOffset(vsd::kWaveDataOffset);
    info->waveDataBytes = dictionary.WaveDataBytes();
    info->waveSamples = dictionary.WaveSampleCount();
    info->unitCount = dictionary.UnitCount();
    for (uint32_t u = 0; u < dictionary.UnitCount(); ++u) {
        const uint32_t entries = dictionary.EntryCount(u);
        info->entryCount += entries;
        info->longestUnitEntries = std::max(info->longestUnitEntries, entries);
        for (uint32_t e = 0; e < entries; ++e) {
            // Both numbers are below the counts just queried, so the optional holds a value and is
            // read without a test. Phoneme IDs run from 54 to 94, which gives indexes 0 to 40: ID
            // 60 is counted in slot 6.
            ++info->entriesPerPhoneme[dictionary.UnitEntry(u, e)->phonemeId - vsd::kFirstPhonemeId];
        }
    }
    IndexTables index;
    // When the tables are not loaded, the five fields below keep the zeros set at the start and
    // the call still returns kVoiceOk.
    if (dictionary.LoadIndexTables(index)) {
        info->leftRows = index.leftRows;
        info->consonantRows = index.consonantRows;
        info->listCount = index.ListCount();
        info->split = index.split;
        info->candidateCount = uint32_t(index.unitNumbers.size());
    }
    return kVoiceOk;
}

int32_t VoiceEngineSelectUnits(VoiceEngine* engine, PhonemeSequence* sequence) {
    if (engine == nullptr || sequence == nullptr) return kVoiceBadArgument;
    return engine->core.SelectUnits(*sequence);
}

const char* VoicePhonemeName(int32_t phonemeId) {
    return PhonemeName(phonemeId);
}

}  // namespace tovi
