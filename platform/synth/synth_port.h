// The software synthesiser port over FluidSynth.
//
// Instrument collections are loaded from memory blocks: DLS through our
// own FluidSynth loader (dls_sfont.h, which plays the whole articulation),
// SoundFont 2 through FluidSynth's loader from an anonymous memory file,
// told apart by the RIFF form type; or from a collection set that several
// ports share (collection_set.h). Every instrument of every collection
// answers to its program number alone: bank and drum flag are dropped, a later
// collection replaces an earlier one's instrument of the same program, and
// channel 9 is an ordinary channel that plays the program it is given. Bank
// select controllers (0 and 32) are never passed on. Channel messages take
// effect at once; the caller renders the sound (offline_render.h for a
// caller's buffer, live_output.h for an audio backend).
//
// Threads: the owning thread (the MIDI playback thread) makes every call
// except Render*, which one rendering thread may call concurrently;
// FluidSynth's own lock serialises the two. The program table is owner-only.
#pragma once

#include <fluidsynth.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/result.h"

namespace tovi::synth {

// String 57620, the message every failed collection load reports.
inline constexpr int kDlsLoadFailedStringId = 57620;
inline constexpr const char* kDlsLoadFailedText = "DLSのロードに失敗しました。";

enum class CollectionKind { kDls, kSoundFont2 };

// The kind of a collection by its RIFF form type, or none.
std::optional<CollectionKind> DetectCollectionKind(std::span<const uint8_t> bytes);

// The accompaniment's level in the performance, live and offline alike:
// with the voice's own level (voice_reverb.h) it puts the voice a few LU
// above the band and the whole performance near -16 LUFS, measured with
// bench/render's loudness meter over the sample songs. Playback corrects
// it by how loud the song's arrangement plays, and the voice's level by
// how high its melody lies, so that every song's voice sits 2-4 LU above
// its band.
inline constexpr double kAccompanimentGain = 1.02;
// The guitar alone plays about 3.5 dB below the full band: a song that
// has only the guitar lifts it by as much, so its voice sits as high
// above the band as every other song's.
inline constexpr double kGuitarOnlyAccompanimentGain = 1.50;

inline constexpr double AccompanimentGain(bool guitarOnly) {
    return guitarOnly ? kGuitarOnlyAccompanimentGain : kAccompanimentGain;
}

// FluidSynth's chorus modulation rate, which the port leaves at its default.
inline constexpr double kChorusSpeedHz = 0.3;

struct SynthOptions {
    double sampleRateHz = 44100.0;
    int cpuCores = 1;  // FluidSynth's synth.cpu-cores: extra rendering threads
    int polyphony = 256;
    double gain = kAccompanimentGain;
    bool reverb = true;
    bool chorus = true;
    // Lets a released voice of a DLS collection go once it has fallen below
    // the output's last bit instead of when its envelope runs out
    // (audible_release.h), at frames fixed by the notes: for offline
    // rendering, where the port's frames are the rendered ones and one
    // thread both sends and renders.
    bool letGoInaudible = false;
    // The most each channel's volume and expression ever let through, in
    // dB (ChannelCeilingDb): a bound the caller knows from its whole score
    // and that lets voices go sooner. 0 bounds nothing.
    std::array<double, 16> channelCeilingDb{};
};

class CollectionSet;
class DlsLoader;
class InaudibleVoices;
struct PlayableDls;

class SynthPort {
  public:
    static Result<std::unique_ptr<SynthPort>> Create(const SynthOptions& options = {});
    ~SynthPort();
    SynthPort(const SynthPort&) = delete;
    SynthPort& operator=(const SynthPort&) = delete;

    // Loads one collection from a memory block (copied; the caller keeps it).
    // `name` only labels errors. On failure nothing of the block stays loaded
    // and the error's message is string 57620, its detail the reason.
    Status LoadCollection(std::span<const uint8_t> bytes, const std::string& name);
    // Loads scrambled collection files in order; stops at the first failure,
    // keeping the ones already loaded.
    Status LoadCollectionFiles(const std::vector<std::string>& paths);
    // Loads every collection of a set (collection_set.h; not null) in its
    // order, as LoadCollectionFiles loads the files the set was read from,
    // and plays the same. DLS samples are not copied: the port plays the
    // set's frames through samples of its own and keeps those collections
    // alive until the port is gone (UnloadCollections does not let them go,
    // as FluidSynth may still be finishing a voice), whatever becomes of
    // `set`. Ports on different threads may load one set at once. A
    // SoundFont 2 collection is handed to FluidSynth per port, as
    // LoadCollection does, and is the only one that can fail here; the load
    // stops there, keeping the ones before.
    Status LoadCollections(std::shared_ptr<const CollectionSet> set);
    // Unloads every collection; all channels fall silent.
    void UnloadCollections();
    size_t collectionCount() const { return collections_.size(); }
    // Which loaded collection (index in load order) plays a program, or none.
    std::optional<size_t> CollectionOfProgram(int program) const;

    // A channel message, applied immediately. Running status is not kept:
    // `status` is always the full status byte.
    void Send(uint8_t status, uint8_t data1, uint8_t data2 = 0);
    // Runs the chorus or the reverb, or stops it where it is (its
    // modulation holds still); a port made without one has none to run.
    void SetChorusRunning(bool running);
    void SetReverbRunning(bool running);
    // Control change 120 (all sound off) on every channel.
    void AllSoundOff();
    void SoundOff(int channel);
    // A controller's value as the synthesiser holds it (what reached it).
    int ControllerValue(int channel, int controller) const;

    // Renders interleaved stereo at the port's rate.
    void RenderFloat(float* interleaved, size_t frames);
    void RenderS16(int16_t* interleaved, size_t frames);

    double sampleRateHz() const { return sampleRateHz_; }
    // Frames rendered since the port was made.
    uint64_t renderedFrames() const { return renderedFrames_; }
    // Voices playing, released ones still ringing among them.
    int activeVoiceCount() const;

  private:
    struct Collection;
    struct ProgramSource {
        int sfontId = -1;
        int bank = 0;
        int preset = 0;
        size_t collection = 0;
    };

    SynthPort() = default;
    Status LoadDls(std::shared_ptr<const PlayableDls> dls, const std::string& name);
    Status LoadSoundFont(std::span<const uint8_t> bytes, const std::string& name);
    // Hands a collection to FluidSynth by `source` (a parked DLS collection
    // or a file path) and files its programs.
    Status Install(std::unique_ptr<Collection> collection, const std::string& source,
                   const std::string& name);
    void SelectProgram(int channel, int program);
    template <class Sample, class WriteFn>
    void Render(Sample* interleaved, size_t frames, WriteFn write);

    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    std::unique_ptr<DlsLoader> dlsLoader_;
    std::unique_ptr<InaudibleVoices> inaudible_;
    uint64_t renderedFrames_ = 0;
    double sampleRateHz_ = 44100.0;
    bool chorus_ = true;
    bool reverb_ = true;
    std::vector<std::unique_ptr<Collection>> collections_;
    std::array<std::optional<ProgramSource>, 128> programs_{};
    std::array<uint8_t, 16> channelProgram_{};
};

}  // namespace tovi::synth
