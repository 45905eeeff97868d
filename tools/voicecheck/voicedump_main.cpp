// tovi-voicedump SONG.enka DICTIONARY MUSIC_DIR OUT.wav [DRY.wav]
//
// Loads a song (the file is blanked and rewritten as playback would, so
// pass a copy), writes its whole voice stream, echo included, to OUT.wav
// (16000 Hz mono) and prints on stdout what the stream should hold: every
// mora with its phonemes, every melody note with its target pitch, and the
// phrase segments, all in ms of the stream. DRY.wav, when named, receives
// the same voice before the echo: what the singer sings, without the room's
// tail after each sound.
#include <sndfile.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "foundation/scramble.h"
#include "platform/settings/tovi_env.h"
#include "song/song_object.h"
#include "voice/note_info.h"
#include "voice/open_voice_engine.h"
#include "voice/pitch_tables.h"
#include "voice/vocal_generator.h"

namespace {

constexpr int kFrameMs = 8;

struct EngineCloser {
    void operator()(tovi::VoiceEngine* engine) const {
        if (engine) tovi::VoiceEngineClose(engine);
    }
};

bool WriteWav(const char* path, const std::vector<int16_t>& stream) {
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path, SFM_WRITE, &info);
    if (!file) return false;
    const sf_count_t frames = static_cast<sf_count_t>(stream.size());
    const bool ok = sf_write_short(file, stream.data(), frames) == frames;
    sf_close(file);
    return ok;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "tovi-voicedump: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6)
        return Fail("usage: tovi-voicedump SONG.enka DICTIONARY MUSIC_DIR OUT.wav [DRY.wav]");
    const tovi::CToviEnv& env = tovi::ToviEnv();
    tovi::SetScrambleKey(env.GetScrambleKey());
    std::unique_ptr<tovi::VoiceEngine, EngineCloser> engine(tovi::OpenVoiceEngineAt(argv[2]));
    if (!engine) return Fail(std::string(argv[2]) + ": no usable voice dictionary");
    tovi::CUSongDataX song(engine.get());
    if (!song.Load(argv[1], true, {argv[3], env.GetDigestSalt(), env.IsVoiceReverbEnabled()}))
        return Fail(std::string(argv[1]) + ": " + song.GetLoadError());
    tovi::CEchoVocalGenerator* voice = song.GetVocalGenerator();
    if (!voice) return Fail("the song has no voice");

    const double leadInMs = voice->LeadInBytes() / 32.0;
    nlohmann::json out;
    out["leadInMs"] = leadInMs;
    nlohmann::json moras = nlohmann::json::array();
    for (const tovi::CPhonemeInfo& mora : voice->GetMoras()) {
        nlohmann::json m;
        m["startMs"] = leadInMs + mora.startFrame * kFrameMs;
        m["endMs"] = leadInMs + mora.endFrame * kFrameMs;
        nlohmann::json names = nlohmann::json::array();
        for (const tovi::CPhn& p : mora.phonemes) names.push_back(p.name);
        m["phonemes"] = names;
        moras.push_back(m);
    }
    out["moras"] = moras;
    nlohmann::json notes = nlohmann::json::array();
    const tovi::CNoteInfoArray& all = voice->GetNotes();
    for (int i = 0; i < all.GetCount(); ++i) {
        const tovi::CNoteInfo& n = all.GetAt(i);
        if (n.channel != tovi::kMelodyChannel) continue;
        notes.push_back(
            {{"startMs", leadInMs + n.startMs},
             {"durationMs", n.durationMs},
             {"key", n.key},
             {"targetHz", tovi::TransposeHz(tovi::KeyFrequencyHz(n.key, 0),
                                            tovi::CVocalGenerator::kTranspositionSemitones)}});
    }
    out["notes"] = notes;
    nlohmann::json phrases = nlohmann::json::array();
    const tovi::CSegmentInfoArray& segments = voice->GetSegments();
    for (int i = 0; i < segments.GetCount(); ++i)
        if (segments.GetAt(i)->kind == tovi::kSegmentPhrase)
            phrases.push_back({{"startMs", segments.GetAt(i)->startMs},
                               {"displayStartMs", segments.GetAt(i)->displayStartMs}});
    out["phrases"] = phrases;

    // The echo generator's stream, then (when asked) its source alone.
    for (const bool dry : {false, true}) {
        if (dry && argc != 6) break;
        if (!voice->Rewind()) return Fail("the voice cannot start");
        std::vector<int16_t> stream;
        std::vector<uint8_t> buffer(16000);
        for (;;) {
            uint32_t written = 0;
            const bool ok =
                dry ? voice->CVocalGenerator::Read(buffer.data(),
                                                   static_cast<uint32_t>(buffer.size()), &written)
                    : voice->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &written);
            if (!ok) return Fail("the voice engine failed while rendering");
            if (written == 0) break;
            const auto* samples = reinterpret_cast<const int16_t*>(buffer.data());
            stream.insert(stream.end(), samples, samples + written / 2);
        }
        const char* path = argv[dry ? 5 : 4];
        if (!WriteWav(path, stream)) return Fail(std::string(path) + ": cannot be written");
    }
    std::printf("%s\n", out.dump(1).c_str());
    return 0;
}
