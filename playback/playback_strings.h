// The messages the playback threads leave as their error text, by number.
// The application installs its own string table; a program without one (the
// `tovilane` command, the tests) installs PlaybackStringLoader so the
// threads' SetErrorById finds these texts.
#pragma once

#include <string>

namespace tovi {

inline constexpr unsigned kStrWaveDeviceOpenFailed = 57606;  // the wave device cannot be opened
inline constexpr unsigned kStrMidiThreadFailed = 57611;  // the MIDI playing thread could not start
inline constexpr unsigned kStrOutOfMemory = 57612;
inline constexpr unsigned kStrWaveThreadFailed = 57615;  // the wave output thread could not start
inline constexpr unsigned kStrOutOfResources = 57616;
inline constexpr unsigned kStrInterfaceNotFound = 57618;  // holds one %s: the interface's name
inline constexpr unsigned kStrSynthInitFailed = 57619;
inline constexpr unsigned kStrDlsLoadFailed = 57620;
inline constexpr unsigned kStrVoiceDataInitFailed = 57621;

// The text of one of the numbers above (UTF-8), or null for any other number.
const char* FindPlaybackString(unsigned id);
// FindPlaybackString as a StringLoader (foundation/string_table.h): an empty
// text for a number it does not know.
std::string PlaybackStringLoader(unsigned id);

}  // namespace tovi
