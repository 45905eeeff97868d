// The master volume the window's volume buttons move and its indicator
// shows. With a system mixer (the ALSA simple mixer of the sound card) the
// volume is the system's, shared with every other program, and changes from
// outside arrive as kMixerControlChangeMessage on the owner window. Where no
// mixer opens (no sound card, the null or wav backend) it is this program's
// own volume, 0 to 65535, applied to both of its streams. Main-loop thread.
#pragma once

#include <memory>
#include <vector>

#include "app/bitmap_button.h"

namespace tovi {

namespace mixer {
class MasterVolume;
}
class Window;

// The mixer's control-change notification: wParam the mixer's id, lParam the control's.
inline constexpr uint32_t kMixerControlChangeMessage = 0x3D1;

class CVolume {
  public:
    CVolume();
    virtual ~CVolume();
    CVolume(const CVolume&) = delete;
    CVolume& operator=(const CVolume&) = delete;

    // Opens the system mixer when `systemMixer` (else, or when it cannot be
    // had, the application volume) with change notifications to `window`.
    virtual bool Open(Window* window, bool systemMixer);
    virtual void Close();
    virtual bool GetValue(uint32_t& value) const;
    virtual bool SetValue(uint32_t value);

    uint32_t Minimum() const { return minimum_; }
    uint32_t Maximum() const { return maximum_; }
    bool IsSystemMixer() const { return master_ != nullptr; }
    // Why the system mixer could not be had (empty when it was, or not asked for).
    const std::string& MixerProblem() const { return problem_; }
    // What kMixerControlChangeMessage carries for this volume.
    uintptr_t MixerId() const { return reinterpret_cast<uintptr_t>(this); }
    static constexpr intptr_t kControlId = 1;

  private:
    static int OnMixerReadable(int fd, unsigned condition, void* self);

    std::unique_ptr<mixer::MasterVolume> master_;
    long offset_ = 0;  // the mixer's raw value = ours + offset_ (its minimum when below 0)
    uint32_t minimum_ = 0;
    uint32_t maximum_ = 0;
    Window* window_ = nullptr;
    std::vector<unsigned> watches_;
    std::string problem_;
};

// The indicator between the volume buttons: one of its level pictures,
// from the lowest volume to the highest.
class CVolumeStateControl : public BitmapButton {
  public:
    using BitmapButton::BitmapButton;

    bool LoadLevelImages(std::vector<ui::Surface> images);
    void SetVolume(const CVolume* volume);
    void Refresh();
    int LevelIndex() const { return level_; }
    cairo_surface_t* GetStateImage(int itemState) const override;

  private:
    const CVolume* volume_ = nullptr;
    uint32_t rangePerLevel_ = 1;
    int level_ = 0;
    std::vector<ui::Surface> levels_;
};

// Where the volume buttons take a value of [minimum, maximum]: eight steps
// of (maximum - minimum) / 8, stopping at the ends.
uint32_t VolumeStepDown(uint32_t value, uint32_t minimum, uint32_t maximum);
uint32_t VolumeStepUp(uint32_t value, uint32_t minimum, uint32_t maximum);

}  // namespace tovi
