/*
 * Lays a collection's played waves out in one block of 16-bit frames and offers it to FluidSynth
 * as a SoundFont. MakePlayableDls decodes the waves; Park files the result under a made-up name,
 * and the loader callback set up by Install takes it out again when FluidSynth is asked to load
 * that name. The callback builds samples, modulators and presets once, so a note-on only picks
 * regions and starts voices. An unloaded collection moves to a retired list in Impl, which the
 * loader and the DlsLoader share.
 */
#include "platform/synth/dls_sfont.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace tovi::synth {
namespace {

constexpr const char* kPrefix = "tovilane-dls:";

constexpr uint32_t kLeadFrames = PlayableDls::kLeadFrames;
constexpr uint32_t kTailFrames = PlayableDls::kTailFrames;

// Borrows everything but the modulators, and ~SfontData frees those. With no destructor of its
// own, a PresetData can be moved into the vector without freeing them.
struct PresetData {
    const DlsPlayInstrument* instrument;
    const std::vector<fluid_sample_t*>* samples;
    const PlayableDls* dls;
    DlsLoader::Impl* owner;
    int bank;
    std::vector<std::vector<fluid_mod_t*>> mods;  // per region, made once
};

// The body runs before the members are destroyed, so the samples are gone before `dls` gives up
// the frames they point into.
struct SfontData {
    ~SfontData() {
        for (PresetData& p : presetData) {
            for (auto& region : p.mods) {
                for (fluid_mod_t* m : region) delete_fluid_mod(m);
            }
        }
        for (fluid_preset_t* p : presets) delete_fluid_preset(p);
        for (fluid_sample_t* s : samples) {
            if (s != nullptr) delete_fluid_sample(s);
        }
    }
    // A plain pointer on purpose: Impl's retired list owns SfontData, and a shared pointer back
    // would form a cycle that keeps both alive for good.
    DlsLoader::Impl* owner = nullptr;        // outlives the synthesiser's collections
    std::shared_ptr<const PlayableDls> dls;  // FluidSynth reads its frames in place
    std::vector<fluid_sample_t*> samples;    // per wave; null where no region plays it
    std::vector<fluid_preset_t*> presets;
    std::vector<PresetData> presetData;
    // One cursor per collection, so two walks at the same time would disturb each other.
    size_t iterator = 0;
};

const char* SfontName(fluid_sfont_t* sfont) {
    return static_cast<SfontData*>(fluid_sfont_get_data(sfont))->dls->collection.name.c_str();
}

fluid_preset_t* SfontPreset(fluid_sfont_t* sfont, int bank, int program) {
    auto* data = static_cast<SfontData*>(fluid_sfont_get_data(sfont));
    // presets and presetData run in step, entry i of one belonging to entry i of the other. The
    // first match wins, and PlayedInstruments relies on that.
    for (size_t i = 0; i < data->presets.size(); ++i) {
        if (data->presetData[i].bank == bank &&
            static_cast<int>(data->presetData[i].instrument->program) == program) {
            return data->presets[i];
        }
    }
    return nullptr;
}

void SfontIterStart(fluid_sfont_t* sfont) {
    static_cast<SfontData*>(fluid_sfont_get_data(sfont))->iterator = 0;
}

fluid_preset_t* SfontIterNext(fluid_sfont_t* sfont) {
    auto* data = static_cast<SfontData*>(fluid_sfont_get_data(sfont));
    return data->iterator < data->presets.size() ? data->presets[data->iterator++] : nullptr;
}

// Declared here and defined below Impl, because up to that point Impl is an incomplete type.
void Retire(DlsLoader::Impl& owner, SfontData* data);
void VoiceStarted(DlsLoader::Impl& owner, fluid_voice_t* voice, const DlsPlayRegion& region,
                  float wavePeak, int velocity);

// FluidSynth may still be finishing voices on another thread when it frees
// a collection, and the public API cannot tell whether a sample is still in
// use; the samples are therefore kept until the synthesiser itself is gone.
int SfontFree(fluid_sfont_t* sfont) {
    // The data pointer is fetched before the sfont that holds it is deleted. Returning 0 tells
    // FluidSynth the collection is gone and need not be tried again.
    auto* data = static_cast<SfontData*>(fluid_sfont_get_data(sfont));
    Retire(*data->owner, data);
    delete_fluid_sfont(sfont);
    return 0;
}

const char* PresetName(fluid_preset_t* preset) {
    return static_cast<PresetData*>(fluid_preset_get_data(preset))->instrument->name.c_str();
}
int PresetBank(fluid_preset_t* preset) {
    return static_cast<PresetData*>(fluid_preset_get_data(preset))->bank;
}
int PresetNum(fluid_preset_t* preset) {
    return static_cast<int>(
        static_cast<PresetData*>(fluid_preset_get_data(preset))->instrument->program);
}
void PresetFree(fluid_preset_t*) {}  // presets go with their collection (SfontFree)

int PresetNoteOn(fluid_preset_t* preset, fluid_synth_t* synth, int channel, int key, int velocity) {
    const auto* data = static_cast<PresetData*>(fluid_preset_get_data(preset));
    // The loop goes on after a match, so overlapping regions each start a voice. Ranges are
    // inclusive: a region of keys 60 to 71 takes 71 but not 72. A note no region covers starts
    // nothing and still returns FLUID_OK.
    for (size_t r = 0; r < data->instrument->regions.size(); ++r) {
        const DlsPlayRegion& region = data->instrument->regions[r];
        if (key < region.keyLow || key > region.keyHigh || velocity < region.velLow ||
            velocity > region.velHigh)
            continue;
        // The sample is not null here: MakePlayableDls marks the wave of each region as played,
        // and the loader makes a sample for each marked wave or fails.
        fluid_voice_t* voice =
            fluid_synth_alloc_voice(synth, (*data->samples)[region.wave], channel, key, velocity);
        if (voice == nullptr) return FLUID_FAILED;
        // Generators the region leaves unset keep the values FluidSynth gave the voice.
        for (int gen = 0; gen < kVoiceGenCount; ++gen) {
            if (region.gens.set.test(static_cast<size_t>(gen))) {
                fluid_voice_gen_set(voice, gen, region.gens.value[static_cast<size_t>(gen)]);
            }
        }
        // The sample spans the padding too, so these move the voice's start and end inward to the
        // wave's own frames. They come after the region's generators and replace any address
        // offsets set there.
        fluid_voice_gen_set(voice, GEN_STARTADDROFS, static_cast<float>(kLeadFrames));
        fluid_voice_gen_set(voice, GEN_ENDADDROFS, -static_cast<float>(kTailFrames));
        // A region's modulator replaces an identical default one, as an
        // instrument's does in a SoundFont.
        for (fluid_mod_t* mod : data->mods[r])
            fluid_voice_add_mod(voice, mod, FLUID_VOICE_OVERWRITE);
        fluid_synth_start_voice(synth, voice);
        VoiceStarted(*data->owner, voice, region, data->dls->wavePeak[region.wave], velocity);
    }
    return FLUID_OK;
}

// The bank FluidSynth files an instrument under: MSB and LSB as one number,
// 128 for a drum kit. The port addresses instruments by program alone; the
// bank only keeps two instruments of one file apart.
int BankOf(uint32_t dlsBank) {
    if (dlsBank & 0x80000000u) return 128;
    return static_cast<int>(((dlsBank >> 8) & 0x7F) * 128 + (dlsBank & 0x7F));
}

// Serves both the layout of the block and the length given to FluidSynth; the two must agree, or a
// sample would run into the next wave.
uint32_t PaddedFrames(const DlsPlayWave& wave) {
    return kLeadFrames + wave.frameCount + kTailFrames;
}

}  // namespace

std::shared_ptr<const PlayableDls> MakePlayableDls(DlsPlayCollection collection,
                                                   std::span<const uint8_t> bytes) {
    auto dls = std::make_shared<PlayableDls>();
    // 0 is at first only a mark for "played"; the next loop replaces it with the real offset.
    // Region wave numbers are used as indexes unchecked, so they must be below the wave count.
    dls->waveStart.assign(collection.waves.size(), PlayableDls::kNotPlayed);
    for (const DlsPlayInstrument& ins : collection.instruments) {
        for (const DlsPlayRegion& region : ins.regions) dls->waveStart[region.wave] = 0;
    }
    size_t total = 0;
    for (size_t w = 0; w < collection.waves.size(); ++w) {
        if (dls->waveStart[w] == PlayableDls::kNotPlayed) continue;
        // With waves of 100, 30 and 50 frames and the second unplayed, the first starts at 0 and
        // the third at kLeadFrames + 100 + kTailFrames.
        dls->waveStart[w] = total;
        total += PaddedFrames(collection.waves[w]);
    }
    // One block for the whole collection: no slack per wave, and it goes
    // back to the system whole when the last port lets it go.
    dls->frames.resize(total);
    dls->wavePeak.assign(collection.waves.size(), 0.0f);
    for (size_t w = 0; w < collection.waves.size(); ++w) {
        if (dls->waveStart[w] == PlayableDls::kNotPlayed) continue;
        int16_t* frames = dls->frames.data() + dls->waveStart[w] + kLeadFrames;
        DecodeDlsWave(bytes, collection.waves[w], frames);
        int peak = 0;
        for (uint32_t i = 0; i < collection.waves[w].frameCount; ++i)
            peak = std::max(peak, std::abs(static_cast<int>(frames[i])));
        // Full scale is 1.0: a lowest frame of -32768 gives exactly that, and a peak of 16384
        // gives 0.5. A silent or empty wave stays at 0.
        dls->wavePeak[w] = static_cast<float>(peak) / 32768.0f;
    }
    // Moved last, as the loops above still read the waves and regions from it.
    dls->collection = std::move(collection);
    return dls;
}

// Gives for each program the index of the instrument that plays it, or -1. Where several share a
// program, the last one in the file decides the bank, then the first instrument of that bank is
// taken. With program 5 in banks 0, 1 and 0 at indexes 0, 1 and 2, slot 5 first holds 2 and ends
// as 0.
std::array<int, 128> PlayedInstruments(const DlsPlayCollection& collection) {
    std::array<int, 128> played;
    played.fill(-1);
    const auto& instruments = collection.instruments;
    for (size_t i = 0; i < instruments.size(); ++i)
        played[instruments[i].program & 0x7F] = static_cast<int>(i);
    for (int& index : played) {
        if (index < 0) continue;
        const DlsPlayInstrument& last = instruments[static_cast<size_t>(index)];
        for (size_t i = 0; i < instruments.size(); ++i) {
            if (instruments[i].program == last.program &&
                BankOf(instruments[i].bank) == BankOf(last.bank)) {
                index = static_cast<int>(i);  // SfontPreset finds the first of its bank
                break;
            }
        }
    }
    return played;
}

struct DlsLoader::Impl {
    DlsLoader::VoiceStarted voiceStarted;  // set before any collection loads
    // Guards parked, next and retired. voiceStarted is read during note-ons without it, hence the
    // need to set it beforehand.
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const PlayableDls>> parked;
    unsigned next = 0;
    // Owns the unloaded collections, frames included; entries are only added, and go when Impl
    // does.
    std::vector<std::unique_ptr<SfontData>> retired;
};

namespace {
void Retire(DlsLoader::Impl& owner, SfontData* data) {
    std::lock_guard lock(owner.mutex);
    owner.retired.emplace_back(data);
}

void VoiceStarted(DlsLoader::Impl& owner, fluid_voice_t* voice, const DlsPlayRegion& region,
                  float wavePeak, int velocity) {
    if (owner.voiceStarted) owner.voiceStarted(voice, region, wavePeak, velocity);
}
}  // namespace

namespace {

struct LoaderData {
    std::shared_ptr<DlsLoader::Impl> impl;
};

}  // namespace

DlsLoader* DlsLoader::Install(fluid_synth_t* synth) {
    // The loader object the port keeps; FluidSynth owns the fluid_sfloader_t
    // and frees it with the synth, the shared state lives as long as either.
    auto* port = new DlsLoader();
    port->impl_ = std::make_shared<Impl>();

    // Both callbacks are lambdas without captures, as FluidSynth takes plain function pointers;
    // their state travels in the loader's data instead.
    fluid_sfloader_t* loader = new_fluid_sfloader(
        [](fluid_sfloader_t* self, const char* filename) -> fluid_sfont_t* {
            auto* state = static_cast<LoaderData*>(fluid_sfloader_get_data(self));
            std::shared_ptr<const PlayableDls> dls;
            {
                std::lock_guard lock(state->impl->mutex);
                auto found = state->impl->parked.find(filename);
                if (found == state->impl->parked.end()) return nullptr;  // not ours
                // Taking the entry out makes a name good for one load. If building the samples
                // fails below, the collection has to be parked again. The lock ends here, so other
                // calls need not wait for the samples.
                dls = std::move(found->second);
                state->impl->parked.erase(found);
            }
            auto* data = new SfontData();
            data->owner = state->impl.get();
            data->dls = std::move(dls);
            const DlsPlayCollection& collection = data->dls->collection;
            data->samples.assign(collection.waves.size(), nullptr);
            for (size_t w = 0; w < collection.waves.size(); ++w) {
                if (data->dls->waveStart[w] == PlayableDls::kNotPlayed) continue;
                const DlsPlayWave& wave = collection.waves[w];
                // FluidSynth takes a writable pointer but only reads through it.
                auto* frames =
                    const_cast<int16_t*>(data->dls->frames.data() + data->dls->waveStart[w]);
                fluid_sample_t* sample = new_fluid_sample();
                // The final 0 asks FluidSynth not to copy the frames, so `dls` must live as long
                // as the sample.
                if (sample == nullptr ||
                    fluid_sample_set_sound_data(sample, frames, nullptr, PaddedFrames(wave),
                                                wave.sampleRate, 0) != FLUID_OK) {
                    if (sample != nullptr) delete_fluid_sample(sample);
                    // Also frees the samples made so far; slots not reached are still null and are
                    // skipped.
                    delete data;
                    fluid_log(FLUID_ERR, "out of memory for the collection's samples");
                    return nullptr;
                }
                // Loop points count from the start of the sample, lead included, so both shift by
                // kLeadFrames.
                fluid_sample_set_loop(sample, kLeadFrames + wave.loopStartFrame,
                                      kLeadFrames + wave.loopEndFrame);
                // The regions carry the whole tuning.
                fluid_sample_set_pitch(sample, wave.unityNote, 0);
                data->samples[w] = sample;
            }
            // Each preset keeps a pointer to its PresetData. Without this reserve a growing vector
            // would move the entries and leave those pointers dangling.
            data->presetData.reserve(collection.instruments.size());
            fluid_sfont_t* sfont = new_fluid_sfont(&SfontName, &SfontPreset, &SfontIterStart,
                                                   &SfontIterNext, &SfontFree);
            fluid_sfont_set_data(sfont, data);
            for (const DlsPlayInstrument& ins : collection.instruments) {
                PresetData& pd = data->presetData.emplace_back(PresetData{
                    &ins, &data->samples, data->dls.get(), data->owner, BankOf(ins.bank), {}});
                for (const DlsPlayRegion& region : ins.regions) {
                    // Added even for a region without modulators, so that mods[r] in PresetNoteOn
                    // belongs to region r.
                    auto& mods = pd.mods.emplace_back();
                    for (const VoiceMod& vm : region.mods) {
                        fluid_mod_t* mod = new_fluid_mod();
                        if (mod == nullptr) continue;
                        fluid_mod_set_source1(mod, vm.source1, vm.flags1);
                        fluid_mod_set_source2(mod, vm.source2, vm.flags2);
                        fluid_mod_set_dest(mod, vm.destination);
                        fluid_mod_set_amount(mod, vm.amount);
                        mods.push_back(mod);
                    }
                }
                fluid_preset_t* preset = new_fluid_preset(sfont, &PresetName, &PresetBank,
                                                          &PresetNum, &PresetNoteOn, &PresetFree);
                fluid_preset_set_data(preset, &data->presetData.back());
                data->presets.push_back(preset);
            }
            return sfont;
        },
        [](fluid_sfloader_t* self) {
            // Drops the loader's share of Impl; if it is the last one, the retired collections are
            // freed here.
            delete static_cast<LoaderData*>(fluid_sfloader_get_data(self));
            delete_fluid_sfloader(self);
        });
    fluid_sfloader_set_data(loader, new LoaderData{port->impl_});
    fluid_synth_add_sfloader(synth, loader);
    return port;
}

// The counter advances under the lock, so calls from several threads get different names:
// "tovilane-dls:0", then "tovilane-dls:1".
std::string DlsLoader::Park(std::shared_ptr<const PlayableDls> collection) {
    std::lock_guard lock(impl_->mutex);
    std::string name = kPrefix + std::to_string(impl_->next++);
    impl_->parked.emplace(name, std::move(collection));
    return name;
}

// For a parked name that will not be loaded. After a load the name is no longer there and this
// does nothing; the loaded collection holds its own share.
void DlsLoader::Discard(const std::string& name) {
    std::lock_guard lock(impl_->mutex);
    impl_->parked.erase(name);
}

void DlsLoader::OnVoiceStarted(VoiceStarted started) {
    impl_->voiceStarted = std::move(started);
}

}  // namespace tovi::synth
