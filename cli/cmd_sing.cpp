// `tovilane sing TEXT -o OUT.wav`: sings a katakana text through the voice
// engine alone, one mora per note, on the installed voice dictionary. This
// is how one listens to the voice without a song around it.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/wav_output.h"
#include "engine/voice_engine.h"
#include "lyrics/lyric_codes.h"
#include "lyrics/phoneme_info.h"
#include "lyrics/phoneme_timing.h"
#include "platform/settings/tovi_env.h"
#include "record/sjis.h"

namespace cli {
namespace {

// Sings a text without a song by building by hand what the voice engine needs. The text becomes
// mora codes and each mora gets one note, from the list or from the default pitch and length.
// RunSing then walks the notes twice in frames of 8 ms, first to draw the pitch curve and then to
// place the phonemes, so both walks must round lengths alike. The phonemes go into a sequence with
// "Q" filling the gaps; the engine renders the closed sequence, and the samples are written as a
// mono WAV file.
constexpr int kMsPerFrame = 8;
constexpr int kLeadInFrames = 12;  // ~100 ms of pause before the first note
constexpr int kTailFrames = 25;    // and ~200 ms after the last

struct SingOptions {
    std::string text;
    std::string output;
    // Used only when no note list is given; otherwise the keys set the pitch.
    int pitchHz = 165;
    // Also the length of a listed note that names none.
    int moraMs = 400;
    std::string notes;
    std::string dictionary;
    int level = 8;
};

// One note: a MIDI key (or a rest) and a length.
struct Note {
    bool rest = false;
    int key = 0;
    int ms = 0;
};

int ParseNumber(const std::string& text, const std::string& what) {
    char* end = nullptr;
    // strtol stops at the first character it cannot use, so requiring the end of the string
    // rejects "60x". An empty text would pass that test and is refused separately.
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0')
        throw CommandError("--notes: \"" + text + "\" is not a " + what);
    return static_cast<int>(v);
}

// "60:400,62:400,r:200,64" — KEY[:MS], or r:MS for a rest; MS defaults to
// the mora length.
std::vector<Note> ParseNotes(const std::string& list, int defaultMs) {
    // With a default of 400, "60:400,r:200,64" gives key 60 for 400 ms, a rest of 200 ms and key
    // 64 for 400 ms.
    std::vector<Note> notes;
    std::string item;
    auto flush = [&] {
        // Neighbouring separators, as in "60, 64", leave an empty item, which is skipped.
        if (item.empty()) return;
        Note n;
        const size_t colon = item.find(':');
        // Without a colon the length is npos, and substr returns the whole item.
        const std::string head = item.substr(0, colon);
        n.ms = colon == std::string::npos ? defaultMs
                                          : ParseNumber(item.substr(colon + 1), "length in ms");
        if (head == "r" || head == "R") {
            n.rest = true;
        } else {
            n.key = ParseNumber(head, "MIDI key");
            if (n.key < 0 || n.key > 127)
                throw CommandError("--notes: key " + head + " is outside 0..127");
        }
        // The lower bound is one frame, so every accepted note takes up at least one frame after
        // the division.
        if (n.ms < kMsPerFrame || n.ms > 60000)
            throw CommandError("--notes: a length of " + std::to_string(n.ms) +
                               " ms is outside 8..60000");
        notes.push_back(n);
        item.clear();
    };
    for (char c : list) {
        if (c == ',' || c == ' ' || c == '\t') {
            flush();
        } else {
            item += c;
        }
    }
    // The last item has no separator behind it and would be lost without this call.
    flush();
    return notes;
}

int KeyToHz(int key) {
    // Key 69 is 440 Hz and the fraction is cut off: key 60 gives 261. Even key 0 gives 8, so a
    // sung note never yields the 0 that RunSing uses for a rest.
    return static_cast<int>(440.0 * std::pow(2.0, (key - 69) / 12.0));
}

// Mora codes ("k A", "N  ", ...) of a UTF-8 katakana text.
std::vector<std::string> MoraCodes(const std::string& text) {
    auto sjis = tovi::Utf8ToSjis(text);
    if (!sjis) throw CommandError("\"" + text + "\" cannot be sung: " + sjis.error().message);
    std::string codes;
    // On failure codes holds what was converted so far, at three characters per mora; the message
    // counts the morae from it.
    if (!tovi::ConvertLyricToCodes(codes, *sjis, 0)) {
        throw CommandError("\"" + text + "\": only katakana can be sung (stopped after " +
                           std::to_string(codes.size() / 3) + " morae)");
    }
    std::vector<std::string> out;
    for (size_t i = 0; i + 3 <= codes.size(); i += 3) out.push_back(codes.substr(i, 3));
    if (out.empty()) throw CommandError("nothing to sing");
    return out;
}

// A sequence is freed whatever happens to the engine.
struct SequenceCloser {
    void operator()(tovi::PhonemeSequence* s) const { tovi::PhonemeSequenceDestroy(s); }
};
struct EngineCloser {
    void operator()(tovi::VoiceEngine* e) const { tovi::VoiceEngineClose(e); }
};

// Returns false when the engine dropped the phoneme.
bool AddPhoneme(tovi::PhonemeSequence* sequence, const std::string& name, int startFrame,
                int frames, const std::vector<int32_t>& pitch) {
    // Points at the curve's value for the phoneme's first frame. The clamp keeps the pointer
    // inside the curve even when startFrame is negative or past the end.
    const int32_t* values =
        pitch.data() +
        std::min<size_t>(static_cast<size_t>(std::max(startFrame, 0)), pitch.size() - 1);
    const int32_t r = tovi::PhonemeSequenceAdd(sequence, name.c_str(), frames, values);
    // A vowel squeezed out by a long consonant (a negative length) is
    // dropped (-5) and the clock moves back, as in a song; anything else is
    // a fault.
    if (r == tovi::kVoiceBadArgument || (r != tovi::kVoiceOk && frames >= 0))
        throw CommandError("the voice engine refused the phoneme \"" + name + "\"");
    return r == 0;
}

void RunSing(const SingOptions& o) {
    // The text, the ranges and the note count are all checked before the dictionary is opened.
    const std::vector<std::string> morae = MoraCodes(o.text);
    if (o.pitchHz < 20 || o.pitchHz > 2000)
        throw CommandError("--pitch must be within 20..2000 Hz");
    if (o.moraMs < kMsPerFrame || o.moraMs > 60000)
        throw CommandError("--mora-ms must be within 8..60000");
    if (o.level < 0 || o.level > 9) throw CommandError("--level must be within 0..9");

    std::vector<Note> notes;
    if (o.notes.empty()) {
        // The key 0 is a filler: without a list the pitch comes from pitchHz.
        for (size_t i = 0; i < morae.size(); ++i) notes.push_back({false, 0, o.moraMs});
    } else {
        notes = ParseNotes(o.notes, o.moraMs);
        size_t sung = 0;
        for (const Note& n : notes) sung += n.rest ? 0 : 1;
        // Rests take no mora. The equality also keeps the later morae[mora++] within bounds and,
        // as there is at least one mora, guarantees a sung note.
        if (sung != morae.size()) {
            throw CommandError("--notes gives " + std::to_string(sung) +
                               (sung == 1 ? " note" : " notes") + " for " +
                               std::to_string(morae.size()) + " morae");
        }
    }

    // The pitch curve, one value per frame, with room for consonants that
    // run past the end.
    int totalFrames = kLeadInFrames + kTailFrames;
    // Each note is rounded down to whole frames. Three notes of 400 ms are 50 frames each, so with
    // 37 frames of lead-in and tail the total is 187, and the curve below holds 251 values.
    for (const Note& n : notes) totalFrames += n.ms / kMsPerFrame;
    std::vector<int32_t> pitch(static_cast<size_t>(totalFrames) + 64, 0);
    {
        int frame = kLeadInFrames;
        // With a list, 0 means that no sung note has come yet.
        int lastHz = o.notes.empty() ? o.pitchHz : 0;
        for (const Note& n : notes) {
            const int frames = n.ms / kMsPerFrame;
            const int hz = n.rest ? 0 : (o.notes.empty() ? o.pitchHz : KeyToHz(n.key));
            // For "r:200,64" the rest first writes zeros and moves frame from 12 to 37; key 64
            // then fills frames 0 to 36 with its 329 Hz.
            if (hz > 0 && lastHz == 0) {
                for (int f = 0; f < frame; ++f) pitch[f] = hz;  // silence carries the next pitch
            }
            // A rest keeps the pitch of the note before it, so the curve does not fall to zero
            // between notes.
            for (int f = 0; f < frames; ++f) pitch[frame + f] = hz > 0 ? hz : lastHz;
            if (hz > 0) lastHz = hz;
            frame += frames;
        }
        for (size_t f = static_cast<size_t>(frame); f < pitch.size(); ++f) pitch[f] = lastHz;
    }

    const std::string dicPath =
        o.dictionary.empty() ? tovi::ToviEnv().GetWaveDicPath() : o.dictionary;
    int32_t error = 0;
    std::unique_ptr<tovi::VoiceEngine, EngineCloser> engine(
        tovi::VoiceEngineOpen(dicPath.c_str(), 0x8000, 1, &error, 0));
    if (!engine) {
        char problem[256] = {};
        tovi::VoiceDictionaryInfo info{};
        // The open call gives only a number, so the file is inspected for a readable reason; the
        // number is reported if there is none.
        if (tovi::VoiceDictionaryInspect(dicPath.c_str(), &info, problem, sizeof problem) != 0 &&
            problem[0]) {
            throw CommandError("cannot open the voice dictionary " + dicPath + ": " + problem);
        }
        throw CommandError("cannot open the voice dictionary " + dicPath + " (error " +
                           std::to_string(error) + ")");
    }
    if (tovi::VoiceEngineSetParameter(engine.get(), o.level) != tovi::kVoiceOk)
        throw CommandError("--level must be within 0..9");
    tovi::VoiceDictionaryInfo info{};
    tovi::VoiceDictionaryInspect(dicPath.c_str(), &info, nullptr, 0);
    // info starts zeroed and the inspection's result is not tested, so a rate that was not filled
    // in falls back to 16000.
    const int rateHz = info.sampleRateHz > 0 ? static_cast<int>(info.sampleRateHz) : 16000;

    tovi::PhonemeSequence* raw = nullptr;
    if (tovi::PhonemeSequenceCreate(engine.get(), &raw) != 0) throw CommandError("out of memory");
    // Declared after the engine, so it is destroyed first, while the engine it was created from is
    // still open.
    std::unique_ptr<tovi::PhonemeSequence, SequenceCloser> sequence(raw);

    // Each mora's phonemes, its consonant sung before the note as in a song
    // (the first one after the lead-in or a rest in that silence); a rest
    // holds no phonemes.
    std::vector<std::vector<tovi::CPhn>> sung;
    // Starts at the same frame as the pitch walk, so that phonemes and curve line up.
    int frame = kLeadInFrames;
    size_t mora = 0;
    int silence = kLeadInFrames;  // before the next note, when it follows one
    for (const Note& n : notes) {
        const int frames = n.ms / kMsPerFrame;
        if (n.rest) {
            // Rests in a row add up, and a leading rest adds to the lead-in: 200 ms at the start
            // give 12 + 25 = 37 frames. After a sung note the count starts afresh.
            silence = sung.empty() || sung.back().empty() ? silence + frames : frames;
            // The empty entry stands for the rest and tells the next note that no phonemes come
            // directly before it.
            sung.emplace_back();
        } else {
            std::vector<tovi::CPhn> phonemes =
                tovi::CPhonemeInfo(morae[mora++], frame, frame + frames).phonemes;
            // Points into sung, so it must be used before the push_back below, which may move the
            // elements.
            std::vector<tovi::CPhn>* previous =
                sung.empty() || sung.back().empty() ? nullptr : &sung.back();
            tovi::MoveConsonantBeforeBeat(phonemes, previous, silence);
            sung.push_back(std::move(phonemes));
        }
        frame += frames;
    }
    int clock = 0;
    int dropped = 0;  // vowels squeezed out by their consonants
    for (const std::vector<tovi::CPhn>& phonemes : sung) {
        for (const tovi::CPhn& p : phonemes) {
            // Fills silence up to the next phoneme: if the first one starts at frame 8, a "Q" of 8
            // frames covers 0 to 7.
            if (p.startFrame > clock)
                AddPhoneme(sequence.get(), "Q", clock, p.startFrame - clock, pitch);
            // A squeezed vowel arrives here with a negative frame count; the drops are counted for
            // the error message below.
            if (!AddPhoneme(sequence.get(), p.name, p.startFrame, p.FrameCount(), pitch)) ++dropped;
            clock = p.endFrame;  // a dropped vowel moves the engine's clock back as well
        }
    }
    // A rest at the end has no phonemes, so this "Q" covers it up to the end of the last note.
    if (frame > clock) AddPhoneme(sequence.get(), "Q", clock, frame - clock, pitch);
    AddPhoneme(sequence.get(), "Q", frame, kTailFrames, pitch);
    // The sequence is closed after its last phoneme and before the engine is started on it.
    if (tovi::PhonemeSequenceEnd(sequence.get()) != 0)
        throw CommandError("the phoneme sequence could not be closed");

    const int32_t started = tovi::VoiceEngineStart(engine.get(), sequence.get());
    if (started != 0) {
        // kVoiceFailure is reported as missing units, with a hint at longer notes if vowels were
        // dropped; other codes are shown as numbers.
        if (started != tovi::kVoiceFailure)
            throw CommandError("the voice engine refused the sequence (error " +
                               std::to_string(started) + ")");
        std::string message = "the voice dictionary has no units for this text";
        if (dropped > 0)
            message += " (" + std::to_string(dropped) +
                       " vowels were shorter than their consonants: use longer notes)";
        throw CommandError(message);
    }
    std::vector<int16_t> samples;
    std::vector<uint8_t> buffer(16000);
    for (;;) {
        int32_t written = 0;
        const int32_t r = tovi::VoiceEngineRead(engine.get(), buffer.data(),
                                                static_cast<int32_t>(buffer.size()), &written);
        if (r < 0)
            throw CommandError("the voice engine failed while rendering (error " +
                               std::to_string(r) + ")");
        const auto* s = reinterpret_cast<const int16_t*>(buffer.data());
        samples.insert(samples.end(), s, s + written / 2);
        // Zero marks the last block, which may still carry samples, so the loop ends only after
        // they have been appended.
        if (r == 0) break;
    }
    tovi::VoiceEngineStop(engine.get());
    // The file is written only after the whole text has been rendered, at the dictionary's rate
    // and not a fixed one.
    WriteWavAtomically(o.output, samples, rateHz, 1);
}

void Setup(CLI::App& app) {
    // The callback shares ownership, since parsing and running happen after Setup has returned.
    auto options = std::make_shared<SingOptions>();
    CLI::App* sub = app.add_subcommand("sing", "sing a katakana text with the voice engine alone");
    sub->add_option("TEXT", options->text, "katakana, one mora per note (e.g. カラオケ)")
        ->required();
    sub->add_option("-o,--output", options->output,
                    "the WAV file to write (mono, the dictionary's rate)")
        ->required();
    sub->add_option("--pitch", options->pitchHz, "the pitch of every note, Hz")
        ->capture_default_str();
    sub->add_option("--mora-ms", options->moraMs, "the length of every note, ms")
        ->capture_default_str();
    sub->add_option("--notes", options->notes,
                    "one note per mora: KEY[:MS] MIDI keys with lengths, r:MS for a rest "
                    "(e.g. 64:400,67:400,r:200,69:800)");
    sub->add_option("--dic", options->dictionary,
                    "a voice dictionary other than the installed one");
    sub->add_option("--level", options->level, "the volume level, 0..9")->capture_default_str();
    sub->callback([options] { RunSing(*options); });
}

const CommandRegistrar reg("sing", &Setup);

}  // namespace
}  // namespace cli
