// `tovilane dict FILE [--check]`: describe a voice dictionary; with --check,
// run unit selection over every pair of mora codes the lyrics can produce,
// with and without a pause between them, as the vocal generator sends them,
// and fail when any of those sequences finds no chain of units.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "engine/voice_engine.h"
#include "lyrics/kana_codes.h"
#include "lyrics/phoneme_info.h"

namespace cli {
namespace {

// Describes a voice dictionary from its header, tables and phoneme counts, and on request tests by
// unit selection whether its units can sing the lyrics. RunDict inspects and prints the file
// first, then RunCheck opens an engine on the same path. RunCheck takes the codes from MoraCodes,
// has BuildSequence turn each ordered pair into a closed phoneme sequence, and counts those for
// which selection returns anything but kVoiceOk. Problems leave as CommandError, after the
// findings so far have been flushed.
struct DictOptions {
    std::string path;
    bool check = false;
};

// printf-style formatting into a string.
template <class... Args>
std::string Format(const char* format, Args... args) {
    // The first pass only measures: snprintf returns the length without the terminator, or a
    // negative value on an encoding error, which becomes an empty string. The second pass may
    // write size() + 1 bytes because the last one is the terminator the string already holds.
    // Arguments go through C varargs, so pass c_str() and not a std::string, and match each type
    // to its format by hand.
    const int n = std::snprintf(nullptr, 0, format, args...);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    std::snprintf(out.data(), out.size() + 1, format, args...);
    return out;
}

// A note long enough that every consonant leaves its vowel some frames.
constexpr int kNoteFrames = 40;
constexpr int kGapFrames = 10;
constexpr int32_t kPitchHz = 165;
// Limits the lines printed, not the failures counted.
constexpr int kShownFailures = 40;

// The caller prints the number beside this name, so an encoding shown as unknown can still be told
// apart.
const char* EncodingName(uint8_t encoding) {
    switch (encoding) {
        case 0:
            return "16-bit linear";
        case 1:
            return "mu-law";
        case 3:
            return "nibble-swapped mu-law, pre-emphasised";
        default:
            return "unknown";
    }
}

// The duration is samples over rate, so 160000 samples at 16000 Hz print as 10.0 s; a rate of zero
// prints 0.0 instead of dividing by it.
void PrintInfo(const std::string& path, const tovi::VoiceDictionaryInfo& info) {
    std::cout
        << Format("file: %s (%u bytes)\n", path.c_str(), info.fileBytes)
        << Format("header: mark 0x%02X, flags 0x%02X (voice mode %u), kind %u, revision %u\n",
                  unsigned(info.formatMark), unsigned(info.flags), unsigned(info.voiceMode),
                  unsigned(info.kind), unsigned(info.revision))
        << Format(
               "samples: %u Hz, encoding %u (%s), de-emphasis %u/65536, decode buffer %u bytes\n",
               info.sampleRateHz, unsigned(info.encoding), EncodingName(info.encoding),
               unsigned(info.deemphasis), info.decodeBufferBytes)
        << Format("rate values: %g %g %g %g %g\n", info.rateValues[0], info.rateValues[1],
                  info.rateValues[2], info.rateValues[3], info.rateValues[4])
        << Format(
               "index tables: at 0x%X; %u left rows, %u consonant rows, %u lists (split at %u), "
               "%u candidates\n",
               info.indexTablesOffset, info.leftRows, info.consonantRows, info.listCount,
               info.split, info.candidateCount)
        << Format("unit table: at 0x%X, %u bytes\n", info.unitTableOffset, info.unitTableBytes)
        << Format("amplitude table: at 0x%X, %u bytes\n", info.amplitudeTableOffset,
                  info.amplitudeTableBytes)
        << Format("pitch marks: at 0x%X, %u bytes\n", info.pitchMarksOffset, info.pitchMarksBytes)
        << Format("wave data: at 0x%X, %u bytes, %u samples (%.1f s)\n", info.waveDataOffset,
                  info.waveDataBytes, info.waveSamples,
                  info.sampleRateHz ? double(info.waveSamples) / info.sampleRateHz : 0.0)
        << Format("units: %u, entries: %u, longest unit: %u entries\n", info.unitCount,
                  info.entryCount, info.longestUnitEntries);
    std::string covered, missing;
    // Index i of the counts belongs to phoneme number 54 + i, so the 41 entries run from 54 to 94.
    // Both numbers have to change together with the phoneme table.
    for (int i = 0; i < 41; ++i) {
        const char* name = tovi::VoicePhonemeName(54 + i);
        if (info.entriesPerPhoneme[i] > 0) {
            covered += Format(" %s:%u", name, info.entriesPerPhoneme[i]);
        } else {
            missing += Format(" %s", name);
        }
    }
    std::cout << "phoneme coverage:" << covered << "\n";
    if (!missing.empty()) std::cout << "phonemes without entries:" << missing << "\n";
}

// Every mora code the kana table produces, in a stable order.
std::vector<std::string> MoraCodes() {
    // The set sorts the codes and drops duplicates, so a code shared by several kana is tested
    // once.
    std::set<std::string> codes;
    for (const tovi::KanaCodeEntry& entry : tovi::KanaCodeTable) {
        // The explicit length keeps the padding blanks in the code and needs no terminator after
        // it.
        if (entry.code != nullptr) codes.insert(std::string(entry.code, tovi::kMoraCodeLength));
    }
    return {codes.begin(), codes.end()};
}

// For display only. "ka  " has its last non-blank at 1 and yields 2 characters; for all blanks
// npos + 1 wraps to 0 and the result is empty.
std::string Trimmed(const std::string& code) {
    return code.substr(0, code.find_last_not_of(' ') + 1);
}

class SequenceDeleter {
  public:
    void operator()(tovi::PhonemeSequence* s) const { tovi::PhonemeSequenceDestroy(s); }
};
using SequencePtr = std::unique_ptr<tovi::PhonemeSequence, SequenceDeleter>;

// The sequence the vocal generator builds for two notes sung on `first` and
// `second`, with a pause between them when `pause`.
SequencePtr BuildSequence(tovi::VoiceEngine* engine, const std::string& first,
                          const std::string& second, bool pause) {
    tovi::PhonemeSequence* raw = nullptr;
    if (tovi::PhonemeSequenceCreate(engine, &raw) != tovi::kVoiceOk)
        throw CommandError("out of memory");
    // Owned from here on, so the throws below still destroy the sequence.
    SequencePtr sequence(raw);
    // Every phoneme reads its pitch from the start of this array, so it must be at least as long
    // as the longest one. Being static, it also outlives the sequences built with it.
    static const std::vector<int32_t> pitch(kNoteFrames + kGapFrames, kPitchHz);
    const tovi::CPhonemeInfo a(first, 0, kNoteFrames);
    const int secondStart = kNoteFrames + (pause ? kGapFrames : 0);
    // The first note covers frames 0 to 40; the second covers 40 to 80, or 50 to 90 after a pause.
    const tovi::CPhonemeInfo b(second, secondStart, secondStart + kNoteFrames);
    // A phoneme the engine refuses would make the pair look uncoverable.
    auto add = [&](const std::string& name, int frames) {
        // A refusal is passed over only for a negative frame count, and the sequence goes on
        // without that phoneme. At zero frames or more it ends the whole command, since a result
        // for an incomplete sequence would say nothing about the dictionary.
        if (tovi::PhonemeSequenceAdd(raw, name.c_str(), frames, pitch.data()) != tovi::kVoiceOk &&
            frames >= 0)
            throw CommandError("the voice engine refused the phoneme \"" + name + "\"");
    };
    for (const tovi::CPhn& p : a.phonemes) add(p.name, p.FrameCount());
    if (pause) add("Q", kGapFrames);
    for (const tovi::CPhn& p : b.phonemes) add(p.name, p.FrameCount());
    // Closed only after the last phoneme, and before the caller runs unit selection on it.
    if (tovi::PhonemeSequenceEnd(raw) != tovi::kVoiceOk)
        throw CommandError("the phoneme sequence could not be closed");
    return sequence;
}

void RunCheck(const std::string& path) {
    int32_t error = 0;
    tovi::VoiceEngine* engine = tovi::VoiceEngineOpen(path.c_str(), 0x8000, 1, &error, 0);
    if (engine == nullptr) {
        throw CommandError(
            Format("%s: no engine can be built on it (error %d)", path.c_str(), error));
    }
    const std::vector<std::string> codes = MoraCodes();
    int checked = 0, failed = 0;
    // Order matters, so both "a b" and "b a" are tried, and each code also follows itself. With
    // 100 codes that makes 100 * 100 * 2 = 20000 sequences.
    for (const std::string& first : codes) {
        for (const std::string& second : codes) {
            for (bool pause : {false, true}) {
                SequencePtr sequence = BuildSequence(engine, first, second, pause);
                const int32_t result = tovi::VoiceEngineSelectUnits(engine, sequence.get());
                ++checked;
                if (result == tovi::kVoiceOk) continue;
                // Counted before the comparison: with 45 failures the first 40 are printed and the
                // closing line reports 5 more.
                if (++failed <= kShownFailures) {
                    std::cout << Format("no chain: \"%s\"%s\"%s\" (result %d)\n",
                                        Trimmed(first).c_str(), pause ? " Q " : " ",
                                        Trimmed(second).c_str(), result);
                }
            }
        }
    }
    // Each sequence was destroyed at the end of its loop pass, so none built on this engine is
    // left when it closes.
    tovi::VoiceEngineClose(engine);
    if (failed > kShownFailures) std::cout << Format("... and %d more\n", failed - kShownFailures);
    std::cout << Format("check: %d sequences over %zu mora codes, %d without a chain\n", checked,
                        codes.size(), failed);
    std::cout.flush();
    if (failed > 0)
        throw CommandError(Format("%d of %d sequences find no chain of units", failed, checked));
}

void RunDict(const DictOptions& options) {
    tovi::VoiceDictionaryInfo info;
    // Starts empty so that the message below is a valid string even if nothing is written into it.
    char problem[256] = "";
    if (tovi::VoiceDictionaryInspect(options.path.c_str(), &info, problem, sizeof problem) !=
        tovi::kVoiceOk) {
        throw CommandError(
            Format("%s: not a usable voice dictionary: %s", options.path.c_str(), problem));
    }
    PrintInfo(options.path, info);
    // The check can take long and may throw, so the description goes out before it starts.
    std::cout.flush();
    if (options.check) RunCheck(options.path);
}

void Setup(CLI::App& app) {
    // Parsing fills the options after Setup has returned; the callback's copy of the pointer keeps
    // them alive until then.
    auto options = std::make_shared<DictOptions>();
    CLI::App* command =
        app.add_subcommand("dict", "describe a voice dictionary (.vsd) and check its coverage");
    command->add_option("FILE", options->path, "the .vsd file")->required();
    command->add_flag("--check", options->check,
                      "run unit selection over every pair of mora codes, with and without a pause");
    command->callback([options] { RunDict(*options); });
}

CommandRegistrar reg("dict", &Setup);

}  // namespace
}  // namespace cli
