/*
 * Reads, sets and watches one playback volume element of the ALSA simple mixer. Open picks the
 * element and ties a callback to the object's changed_ flag. The owner polls the descriptors and
 * calls HandleEvents when they are ready; that runs the callback, and the flag becomes its answer.
 */
#include "platform/mixer/master_volume.h"

#include <alsa/asoundlib.h>

namespace tovi::mixer {

// Closing the mixer also frees its elements, so element is a borrowed pointer. The null check lets
// an Open that failed early be destroyed like a complete one.
struct MasterVolume::Handles {
    snd_mixer_t* mixer = nullptr;
    snd_mixer_elem_t* element = nullptr;
    ~Handles() {
        if (mixer) snd_mixer_close(mixer);
    }
};

namespace {

// The preferred name wins wherever it stands in the list, so the search runs on after the first
// usable element. Null when no active element has a playback volume.
snd_mixer_elem_t* FindElement(snd_mixer_t* mixer, const std::string& preferred) {
    snd_mixer_elem_t* first = nullptr;
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer); e; e = snd_mixer_elem_next(e)) {
        if (!snd_mixer_selem_is_active(e) || !snd_mixer_selem_has_playback_volume(e)) continue;
        if (std::string(snd_mixer_selem_get_name(e)) == preferred) return e;
        if (!first) first = e;
    }
    return first;
}

int OnElementEvent(snd_mixer_elem_t* element, unsigned int mask) {
    // The remove mask has all bits set, the value bit among them, so it must be ruled out by
    // comparison before that bit is tested.
    if (mask != SND_CTL_EVENT_MASK_REMOVE && (mask & SND_CTL_EVENT_MASK_VALUE))
        *static_cast<bool*>(snd_mixer_elem_get_callback_private(element)) = true;
    return 0;
}

}  // namespace

std::unique_ptr<MasterVolume> MasterVolume::Open(const std::string& device, std::string* why,
                                                 const std::string& preferred) {
    auto fail = [&](const std::string& reason, int error) -> std::unique_ptr<MasterVolume> {
        if (why) *why = reason + (error ? std::string(": ") + snd_strerror(error) : "");
        return nullptr;
    };
    std::unique_ptr<MasterVolume> volume(new MasterVolume);
    volume->handles_ = std::make_unique<Handles>();
    Handles& h = *volume->handles_;
    // Attach, register and load must follow in this order: the element list is empty until the
    // load. Each early return destroys the object, and Handles closes the mixer.
    if (int e = snd_mixer_open(&h.mixer, 0); e < 0) return fail("no mixer", e);
    if (int e = snd_mixer_attach(h.mixer, device.c_str()); e < 0)
        return fail("no mixer on " + device, e);
    if (int e = snd_mixer_selem_register(h.mixer, nullptr, nullptr); e < 0)
        return fail("the simple mixer is not available", e);
    if (int e = snd_mixer_load(h.mixer); e < 0) return fail("the mixer cannot be read", e);
    h.element = FindElement(h.mixer, preferred);
    if (!h.element) return fail("the mixer of " + device + " has no playback volume", 0);
    // A range such as 0 to 0 is refused, so an opened object has Minimum() below Maximum() and
    // callers can divide by the difference. The error is passed on only when ALSA reported one.
    if (int e = snd_mixer_selem_get_playback_volume_range(h.element, &volume->minimum_,
                                                          &volume->maximum_);
        e < 0 || volume->maximum_ <= volume->minimum_)
        return fail("the playback volume has no range", e < 0 ? e : 0);
    volume->elementName_ = snd_mixer_selem_get_name(h.element);
    snd_mixer_elem_set_callback(h.element, &OnElementEvent);
    // ALSA keeps this address. It stays valid because the object lives on the heap and cannot be
    // copied, and its destruction closes the mixer.
    snd_mixer_elem_set_callback_private(h.element, &volume->changed_);
    return volume;
}

// Defined here because unique_ptr needs the complete Handles type to delete it.
MasterVolume::~MasterVolume() = default;

bool MasterVolume::Get(long& value) const {
    return snd_mixer_selem_get_playback_volume(handles_->element, SND_MIXER_SCHN_FRONT_LEFT,
                                               &value) == 0;
}

bool MasterVolume::Set(long value) {
    // With a range of 0 to 87, a request for 100 sets 87 and one for -5 sets 0.
    if (value < minimum_) value = minimum_;
    if (value > maximum_) value = maximum_;
    return snd_mixer_selem_set_playback_volume_all(handles_->element, value) == 0;
}

std::vector<MasterVolume::Watch> MasterVolume::Descriptors() const {
    // ALSA reports errors as negative counts; here and in the loop below they lead to an empty
    // list.
    const int count = snd_mixer_poll_descriptors_count(handles_->mixer);
    std::vector<pollfd> fds(count > 0 ? static_cast<size_t>(count) : 0);
    const int filled = fds.empty() ? 0
                                   : snd_mixer_poll_descriptors(handles_->mixer, fds.data(),
                                                                static_cast<unsigned>(fds.size()));
    std::vector<Watch> watches;
    for (int i = 0; i < filled; ++i) watches.push_back({fds[i].fd, fds[i].events});
    return watches;
}

bool MasterVolume::HandleEvents() {
    // Cleared first so the result speaks for this call alone; the callback runs inside
    // snd_mixer_handle_events, before the return.
    changed_ = false;
    snd_mixer_handle_events(handles_->mixer);
    return changed_;
}

}  // namespace tovi::mixer
