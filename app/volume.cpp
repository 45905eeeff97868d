/*
 * Presents one unsigned volume range over either an ALSA mixer or the application volume; whether
 * master_ is set decides which one GetValue and SetValue use. Open fixes the range and hooks the
 * mixer's descriptors into the GLib main loop, and Close undoes both the hooks and the mixer.
 * CVolumeStateControl reads a CVolume it does not own and picks a picture for its value, which
 * changes only on Refresh. The step functions just compute the next value for a caller to set.
 */
#include "app/volume.h"

#include <glib-unix.h>

#include "app/window.h"
#include "platform/audio/app_volume.h"
#include "platform/mixer/master_volume.h"

namespace tovi {
namespace {

// An eighth of the range; a range narrower than eight still moves.
uint32_t VolumeStep(uint32_t minimum, uint32_t maximum) {
    // A range of 0 to 65535 gives 8191; 0 to 5 gives 0, raised to 1.
    const uint32_t step = (maximum - minimum) >> 3;
    return step > 0 ? step : 1;
}

}  // namespace

CVolume::CVolume() = default;

CVolume::~CVolume() {
    Close();
}

bool CVolume::Open(Window* window, bool systemMixer) {
    Close();
    window_ = window;
    problem_.clear();
    if (systemMixer) master_ = mixer::MasterVolume::Open("default", &problem_);
    if (!master_) {
        minimum_ = 0;
        maximum_ = audio::kApplicationVolumeMax;
        return true;
    }
    // Raw values of -6000 to 400 become 0 to 6400 with an offset of -6000. A minimum of 5 stays 5
    // with offset 0.
    offset_ = master_->Minimum() < 0 ? master_->Minimum() : 0;
    minimum_ = static_cast<uint32_t>(master_->Minimum() - offset_);
    maximum_ = static_cast<uint32_t>(master_->Maximum() - offset_);
    for (const auto& watch : master_->Descriptors())
        watches_.push_back(g_unix_fd_add(watch.fd, static_cast<GIOCondition>(watch.events),
                                         reinterpret_cast<GUnixFDSourceFunc>(&OnMixerReadable),
                                         this));
    return true;
}

void CVolume::Close() {
    // The watches go first, since they poll descriptors that belong to the mixer and carry a
    // pointer to this object.
    for (const unsigned id : watches_) g_source_remove(id);
    watches_.clear();
    master_.reset();
    window_ = nullptr;
}

int CVolume::OnMixerReadable(int, unsigned, void* data) {
    auto* self = static_cast<CVolume*>(data);
    if (self->master_ && self->master_->HandleEvents() && self->window_)
        self->window_->PostMessage(kMixerControlChangeMessage, self->MixerId(), kControlId);
    return G_SOURCE_CONTINUE;
}

bool CVolume::GetValue(uint32_t& value) const {
    if (!master_) {
        value = audio::GetApplicationVolume();
        return true;
    }
    long raw = 0;
    if (!master_->Get(raw)) return false;
    value = static_cast<uint32_t>(raw - offset_);
    return true;
}

bool CVolume::SetValue(uint32_t value) {
    if (!master_) {
        audio::SetApplicationVolume(value);
        return true;
    }
    return master_->Set(static_cast<long>(value) + offset_);
}

bool CVolumeStateControl::LoadLevelImages(std::vector<ui::Surface> images) {
    // A set with one bad picture is refused whole and leaves no pictures. SetVolume has to follow
    // a load, as it divides the range by their number.
    levels_.clear();
    for (const ui::Surface& image : images)
        if (!image) return false;
    levels_ = std::move(images);
    return !levels_.empty();
}

void CVolumeStateControl::SetVolume(const CVolume* volume) {
    volume_ = volume;
    if (volume_ && !levels_.empty())
        rangePerLevel_ =
            (volume_->Maximum() - volume_->Minimum() + 1) / static_cast<uint32_t>(levels_.size());
    // More pictures than volume values would give 0, and Refresh divides by this.
    if (rangePerLevel_ == 0) rangePerLevel_ = 1;
    Refresh();
}

void CVolumeStateControl::Refresh() {
    uint32_t value = 0;
    if (!volume_ || !volume_->GetValue(value)) value = 0;
    // The value as read, not reduced by the minimum.
    const uint32_t level = value / rangePerLevel_;
    const int last = levels_.empty() ? 0 : static_cast<int>(levels_.size()) - 1;
    // Rounding can overshoot: 0 to 102 over four pictures is 25 each, so 102 gives 4 and is held
    // at 3.
    level_ = level > static_cast<uint32_t>(last) ? last : static_cast<int>(level);
}

cairo_surface_t* CVolumeStateControl::GetStateImage(int) const {
    return levels_.empty() ? nullptr : levels_[static_cast<size_t>(level_)].get();
}

uint32_t VolumeStepDown(uint32_t value, uint32_t minimum, uint32_t maximum) {
    if (value <= minimum) return value;
    const uint32_t step = VolumeStep(minimum, maximum);
    // Testing value >= step first keeps the unsigned subtraction from wrapping.
    return value >= step && value - step > minimum ? value - step : minimum;
}

uint32_t VolumeStepUp(uint32_t value, uint32_t minimum, uint32_t maximum) {
    if (value >= maximum) return value;
    const uint32_t step = VolumeStep(minimum, maximum);
    // Comparing the room left avoids overflow in value + step: 60000 of 65535 has 5535 left, under
    // the step of 8191, and goes to the maximum.
    return maximum - value > step ? value + step : maximum;
}

}  // namespace tovi
