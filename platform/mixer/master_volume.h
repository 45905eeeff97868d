// The system's master playback volume through the ALSA simple mixer: the
// element "Master", else the first element with a playback volume. Changes
// made by any program are seen through the mixer's poll descriptors, which
// the owner watches on its own loop and answers with HandleEvents.
//
// Threads: one owner thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tovi::mixer {

class MasterVolume {
  public:
    // None when the device has no mixer or no playback volume element; `why`
    // then says which. `preferred` names the element to take when present.
    static std::unique_ptr<MasterVolume> Open(const std::string& device = "default",
                                              std::string* why = nullptr,
                                              const std::string& preferred = "Master");
    ~MasterVolume();
    MasterVolume(const MasterVolume&) = delete;
    MasterVolume& operator=(const MasterVolume&) = delete;

    const std::string& ElementName() const { return elementName_; }
    long Minimum() const { return minimum_; }
    long Maximum() const { return maximum_; }
    // All channels alike: Get reads the first, Set writes every one.
    bool Get(long& value) const;
    bool Set(long value);

    struct Watch {
        int fd;
        short events;
    };
    // The descriptors to watch for the mixer's change notifications.
    std::vector<Watch> Descriptors() const;
    // Takes the pending notifications; true when the volume changed.
    bool HandleEvents();

  private:
    MasterVolume() = default;

    struct Handles;
    std::unique_ptr<Handles> handles_;
    std::string elementName_;
    long minimum_ = 0;
    long maximum_ = 0;
    bool changed_ = false;
};

}  // namespace tovi::mixer
