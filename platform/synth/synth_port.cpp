/*
 * Drives one FluidSynth synthesiser: collections go in, channel messages steer it and audio comes
 * out in blocks. Both kinds of collection end in Install, which records for each program the
 * preset that plays it; program changes are answered from that table alone. The count of rendered
 * frames is the clock Send and Render share: Send stamps releases with it, and Render splits its
 * blocks at the frames where released voices are due to go.
 */
#include "platform/synth/synth_port.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/result.h"
#include "foundation/riff.h"
#include "platform/synth/audible_release.h"
#include "platform/synth/collection_file.h"
#include "platform/synth/collection_set.h"
#include "platform/synth/diagnostics.h"
#include "platform/synth/dls_reader.h"
#include "platform/synth/dls_sfont.h"
#include "platform/synth/inaudible_voices.h"

namespace tovi::synth {
namespace {

constexpr int kChannels = 16;

}  // namespace

// A loaded collection. A SoundFont 2 block is read by FluidSynth through the
// path of an anonymous memory file, kept open while the collection is loaded;
// a DLS block is parsed here and handed over through the DLS loader.
struct SynthPort::Collection {
    // Stays -1 for a DLS collection, which has no file, so the destructor closes nothing.
    int fd = -1;
    // -1 is also FLUID_FAILED; UnloadCollections skips a collection that still has it.
    int sfontId = -1;
    std::string parkedDls;  // the DLS loader's name for it until it is loaded
    ~Collection() {
        if (fd >= 0) close(fd);
    }
};

// Goes by the RIFF form type, not by a file name. Form types are four characters long, so the
// space in "DLS " is part of it.
std::optional<CollectionKind> DetectCollectionKind(std::span<const uint8_t> bytes) {
    const std::string_view form = riff::FormType(bytes.data(), bytes.size());
    if (form == "DLS ") return CollectionKind::kDls;
    if (form == "sfbk") return CollectionKind::kSoundFont2;
    return std::nullopt;
}

// An early return destroys the half-built port, whose destructor skips whatever is still null.
// Diagnostics are cleared first so that an error carries the messages of this attempt alone.
Result<std::unique_ptr<SynthPort>> SynthPort::Create(const SynthOptions& options) {
    InstallDiagnostics();
    ClearDiagnostics();
    std::unique_ptr<SynthPort> port(new SynthPort());
    port->settings_ = new_fluid_settings();
    if (port->settings_ == nullptr)
        return Error{"the synthesiser cannot be created", TakeDiagnostics()};
    fluid_settings_t* s = port->settings_;
    fluid_settings_setnum(s, "synth.sample-rate", options.sampleRateHz);
    fluid_settings_setint(s, "synth.cpu-cores", options.cpuCores < 1 ? 1 : options.cpuCores);
    fluid_settings_setint(s, "synth.polyphony", options.polyphony);
    fluid_settings_setnum(s, "synth.gain", options.gain);
    fluid_settings_setint(s, "synth.reverb.active", options.reverb ? 1 : 0);
    fluid_settings_setint(s, "synth.chorus.active", options.chorus ? 1 : 0);
    // With this off, FluidSynth loads a SoundFont's samples with the collection and not when a
    // preset is selected.
    fluid_settings_setint(s, "synth.dynamic-sample-loading", 0);
    port->synth_ = new_fluid_synth(s);
    if (port->synth_ == nullptr)
        return Error{"the synthesiser cannot be created", TakeDiagnostics()};
    port->sampleRateHz_ = options.sampleRateHz;
    port->chorus_ = options.chorus;
    port->reverb_ = options.reverb;
    port->dlsLoader_.reset(DlsLoader::Install(port->synth_));
    if (options.letGoInaudible) {
        int shortestNoteMs = 0;
        fluid_settings_getint(s, "synth.min-note-length", &shortestNoteMs);
        // The setting is in milliseconds: 10 becomes 0.01 s, which is 441 frames at 44100 Hz.
        port->inaudible_ =
            std::make_unique<InaudibleVoices>(options.sampleRateHz, shortestNoteMs / 1000.0);
        // The callback runs during note-on, so it holds copies of the gain and the ceilings and a
        // plain pointer to the tracker, which belongs to the port and stays at its address. Voices
        // reach the tracker through the DLS loader; those of a SoundFont 2 collection are not
        // tracked and play their release out.
        port->dlsLoader_->OnVoiceStarted([inaudible = port->inaudible_.get(), gain = options.gain,
                                          ceilings = options.channelCeilingDb](
                                             fluid_voice_t* voice, const DlsPlayRegion& region,
                                             float wavePeak, int velocity) {
            const auto channel = static_cast<size_t>(fluid_voice_get_channel(voice) & 0x0F);
            inaudible->Started(
                voice, AudibleReleaseSeconds(region, wavePeak, velocity, gain, ceilings[channel]));
        });
    }
    // Channel 9 plays what it is given, like every other channel.
    for (int ch = 0; ch < kChannels; ++ch)
        fluid_synth_set_channel_type(port->synth_, ch, CHANNEL_TYPE_MELODIC);
    // A channel stays silent until a loaded collection has the program it asks for.
    for (int ch = 0; ch < kChannels; ++ch) fluid_synth_unset_program(port->synth_, ch);
    ClearDiagnostics();
    return port;
}

// The synthesiser goes before its settings, which FluidSynth needs for as long as the synthesiser
// exists.
SynthPort::~SynthPort() {
    if (synth_ != nullptr) {
        UnloadCollections();
        delete_fluid_synth(synth_);
    }
    if (settings_ != nullptr) delete_fluid_settings(settings_);
}

// `bytes` need not outlive the call: a SoundFont is copied into a memory file and a DLS collection
// is decoded into buffers of its own.
Status SynthPort::LoadCollection(std::span<const uint8_t> bytes, const std::string& name) {
    const std::optional<CollectionKind> kind = DetectCollectionKind(bytes);
    if (!kind) return CollectionLoadFailed(name, "not a DLS or SoundFont 2 collection");
    if (*kind == CollectionKind::kSoundFont2) return LoadSoundFont(bytes, name);
    Result<DlsPlayCollection> parsed = ReadDls(bytes);
    if (!parsed) return CollectionLoadFailed(name, parsed.error().message);
    return LoadDls(MakePlayableDls(std::move(parsed.value()), bytes), name);
}

Status SynthPort::LoadDls(std::shared_ptr<const PlayableDls> dls, const std::string& name) {
    auto collection = std::make_unique<Collection>();
    collection->parkedDls = dlsLoader_->Park(std::move(dls));
    // Copied before the call below, because arguments are set up in no fixed order and
    // `collection` could already be empty when its name is read.
    const std::string source = collection->parkedDls;
    return Install(std::move(collection), source, name);
}

Status SynthPort::LoadSoundFont(std::span<const uint8_t> bytes, const std::string& name) {
    auto collection = std::make_unique<Collection>();
    collection->fd = memfd_create("tovilane-collection", MFD_CLOEXEC);
    if (collection->fd < 0)
        return CollectionLoadFailed(name, std::string("memfd_create: ") + std::strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        // One write may take less than it is given, so `done` carries on from where it stopped. An
        // interrupted write is tried again; a write of nothing counts as failure, or the loop
        // would not end.
        ssize_t n = write(collection->fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            return CollectionLoadFailed(
                name, std::string("cannot copy the collection: ") + std::strerror(errno));
        done += static_cast<size_t>(n);
    }
    // Opening this path gives a file position of its own at 0, so the descriptor needs no
    // rewinding after the writes.
    const std::string source = "/proc/self/fd/" + std::to_string(collection->fd);
    return Install(std::move(collection), source, name);
}

// Takes ownership of the collection. On failure it returns before the program table or the list is
// touched, and destroying the collection closes its file, so whatever was loaded earlier plays on.
Status SynthPort::Install(std::unique_ptr<Collection> collection, const std::string& source,
                          const std::string& name) {
    ClearDiagnostics();
    {
        DiagnosticsCapture capture;
        // The last argument keeps FluidSynth from reassigning channel programs itself; the loop at
        // the end does that from `programs_`.
        collection->sfontId = fluid_synth_sfload(synth_, source.c_str(), 0);
    }
    std::string diagnostics = TakeDiagnostics();
    if (collection->sfontId == FLUID_FAILED) {
        if (!collection->parkedDls.empty()) dlsLoader_->Discard(collection->parkedDls);
        return CollectionLoadFailed(
            name, diagnostics.empty() ? "the synthesiser refused the collection" : diagnostics);
    }

    fluid_sfont_t* sfont = fluid_synth_get_sfont_by_id(synth_, collection->sfontId);
    // Taken before the push_back below, so it is the place this collection is about to have.
    const size_t index = collections_.size();
    if (sfont != nullptr) {
        fluid_sfont_iteration_start(sfont);
        // Presets come in bank order; the last of a program within the file wins,
        // as it does across files.
        while (fluid_preset_t* preset = fluid_sfont_iteration_next(sfont)) {
            const int program = fluid_preset_get_num(preset) & 0x7F;
            // If a file has program 5 in banks 0 and 8, the bank 8 preset comes later and replaces
            // the other. Programs this file lacks keep their source from an earlier collection.
            programs_[static_cast<size_t>(program)] =
                ProgramSource{collection->sfontId, fluid_preset_get_banknum(preset),
                              fluid_preset_get_num(preset), index};
        }
    }
    collections_.push_back(std::move(collection));
    // Applies the new table to channels whose program was chosen earlier, including those that
    // were silent for want of an instrument.
    for (int ch = 0; ch < kChannels; ++ch)
        SelectProgram(ch, channelProgram_[static_cast<size_t>(ch)]);
    return {};
}

// Order matters: a later file takes over the programs it shares with earlier ones. Loading stops
// at the first failure, and the files before it stay loaded.
Status SynthPort::LoadCollectionFiles(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        Result<CollectionFileBytes> file = ReadCollectionFile(path);
        if (!file) return file.error();
        Status status = LoadCollection(file->bytes(), path);
        if (!status) return status;
    }
    return {};
}

Status SynthPort::LoadCollections(std::shared_ptr<const CollectionSet> set) {
    for (const CollectionSet::Collection& c : set->collections_) {
        // A DLS entry is already decoded and is shared with the set, while a SoundFont is copied
        // into a new memory file for this port.
        Status status =
            c.dls ? LoadDls(c.dls, c.name) : LoadSoundFont(c.soundFont->bytes(), c.name);
        if (!status) return status;
    }
    return {};
}

// Voices are silenced and channels detached before the collections are unloaded, and the memory
// files close last, in clear(). `channelProgram_` is kept, so the next load brings the channels'
// programs back.
void SynthPort::UnloadCollections() {
    AllSoundOff();
    for (int ch = 0; ch < kChannels; ++ch) fluid_synth_unset_program(synth_, ch);
    for (const auto& c : collections_) {
        if (c->sfontId != FLUID_FAILED) fluid_synth_sfunload(synth_, c->sfontId, 0);
    }
    collections_.clear();
    programs_.fill(std::nullopt);
    ClearDiagnostics();
}

std::optional<size_t> SynthPort::CollectionOfProgram(int program) const {
    if (program < 0 || program > 127 || !programs_[static_cast<size_t>(program)])
        return std::nullopt;
    return programs_[static_cast<size_t>(program)]->collection;
}

void SynthPort::SelectProgram(int channel, int program) {
    // Remembered even when no collection has the program, since Install selects it again after a
    // load.
    channelProgram_[static_cast<size_t>(channel)] = static_cast<uint8_t>(program);
    const auto& source = programs_[static_cast<size_t>(program & 0x7F)];
    if (source) {
        fluid_synth_program_select(synth_, channel, source->sfontId, source->bank, source->preset);
    } else {
        fluid_synth_unset_program(synth_, channel);  // no instrument: the channel is silent
    }
}

void SynthPort::Send(uint8_t status, uint8_t data1, uint8_t data2) {
    const int ch = status & 0x0F;
    // Data bytes carry seven bits; masking keeps keys, values and the program index within 0..127.
    data1 &= 0x7F;
    data2 &= 0x7F;
    switch (status & 0xF0) {
        case 0x80:
            fluid_synth_noteoff(synth_, ch, data1);
            break;
        case 0x90:
            // FluidSynth takes velocity 0 as a note-off.
            fluid_synth_noteon(synth_, ch, data1, data2);
            break;
        case 0xA0:
            fluid_synth_key_pressure(synth_, ch, data1, data2);
            break;
        case 0xB0:
            if (data1 == 0 || data1 == 32) break;  // instruments are chosen by program alone
            fluid_synth_cc(synth_, ch, data1, data2);
            break;
        case 0xC0:
            SelectProgram(ch, data1);
            break;
        case 0xD0:
            fluid_synth_channel_pressure(synth_, ch, data1);
            break;
        case 0xE0:
            // The low seven bits come first: data bytes 0 and 64 give 64 << 7 = 8192, the centre.
            fluid_synth_pitch_bend(synth_, ch, data1 | (data2 << 7));
            break;
        default:
            break;  // system messages are not channel messages
    }
    // Checked after any message, since a pedal coming up or a controller can release notes as well
    // as a note-off. A release seen at frame 100 is counted from the block starting at 128.
    if (inaudible_) inaudible_->NoteReleases(renderedFrames_);
}

void SynthPort::AllSoundOff() {
    // Controller 120 goes straight to FluidSynth, past Send; the tracker drops the ended voices at
    // a later message or when they fall due.
    for (int ch = 0; ch < kChannels; ++ch) fluid_synth_cc(synth_, ch, 120, 0);
}

void SynthPort::SoundOff(int channel) {
    // The lower bound matters: FluidSynth would take -1 as all channels.
    if (channel >= 0 && channel < kChannels) fluid_synth_all_sounds_off(synth_, channel);
}

int SynthPort::ControllerValue(int channel, int controller) const {
    // Remains 0 when FluidSynth cannot supply the value.
    int value = 0;
    fluid_synth_get_cc(synth_, channel, controller, &value);
    return value;
}

int SynthPort::activeVoiceCount() const {
    return fluid_synth_get_active_voice_count(synth_);
}

void SynthPort::SetChorusRunning(bool running) {
    // Does nothing on a port created without chorus. The -1 addresses all effect groups.
    if (chorus_) fluid_synth_chorus_on(synth_, -1, running ? 1 : 0);
}

void SynthPort::SetReverbRunning(bool running) {
    if (reverb_) fluid_synth_reverb_on(synth_, -1, running ? 1 : 0);
}

template <class Sample, class WriteFn>
void SynthPort::Render(Sample* interleaved, size_t frames, WriteFn write) {
    while (frames > 0) {
        size_t n = frames;
        if (inaudible_) {
            // Voices are let go exactly at their frames, whatever the blocks
            // the caller asks for.
            inaudible_->LetGo(renderedFrames_);
            const uint64_t next = inaudible_->nextFrame();
            // LetGo has just removed the voices due by now, so `next` lies ahead and n is at least
            // 1. At frame 1000 with 512 frames wanted and a voice due at 1200, this renders 200,
            // lets the voice go, then renders 312. With none due, `next` is UINT64_MAX and n stays
            // whole.
            if (next - renderedFrames_ < n) n = static_cast<size_t>(next - renderedFrames_);
        }
        // Left and right go to the same buffer, starting at samples 0 and 1 and stepping by 2,
        // which interleaves them.
        write(synth_, static_cast<int>(n), interleaved, 0, 2, interleaved, 1, 2);
        interleaved += 2 * n;
        frames -= n;
        // Must advance with the audio written, since Send dates releases by it.
        renderedFrames_ += n;
    }
}

// Float samples are not clipped and can pass 1.0 in loud passages; the 16-bit call clips and
// dithers.
void SynthPort::RenderFloat(float* interleaved, size_t frames) {
    Render(interleaved, frames,
           [](fluid_synth_t* synth, int n, float* left, int lo, int li, float* right, int ro,
              int ri) { fluid_synth_write_float(synth, n, left, lo, li, right, ro, ri); });
}

void SynthPort::RenderS16(int16_t* interleaved, size_t frames) {
    Render(interleaved, frames,
           [](fluid_synth_t* synth, int n, int16_t* left, int lo, int li, int16_t* right, int ro,
              int ri) { fluid_synth_write_s16(synth, n, left, lo, li, right, ro, ri); });
}

}  // namespace tovi::synth
