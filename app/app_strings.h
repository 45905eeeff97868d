// The viewer's string table: message numbers and their texts (UTF-8).
#pragma once

#include <string>

#include "playback/playback_strings.h"

namespace tovi {

inline constexpr unsigned kStrUsage = 1;
inline constexpr unsigned kStrAskWhilePlaying = 57604;
inline constexpr unsigned kStrAskOpenNew = 57605;
inline constexpr unsigned kStrCaption = 57607;
inline constexpr unsigned kStrCannotRead = 57608;
inline constexpr unsigned kStrImagesUnreadable = 57609;
inline constexpr unsigned kStrNotInstalled = 57610;
inline constexpr unsigned kStrWaveInitFailed = 57613;
inline constexpr unsigned kStrInvalidData = 57617;
inline constexpr unsigned kStrCannotWrite = 57622;

// The text of `id` in the interface's language; the playback threads' own
// texts are found too. Empty
// for a number nobody knows.
std::string LoadAppString(unsigned id);

// `text` with its first "%s" replaced by `argument`, at most 2047 bytes
// (cut at a character boundary).
std::string FormatWithPath(const std::string& text, const std::string& argument);

// Makes LoadAppString the process's string loader (foundation/string_table.h).
void InstallAppStrings();

}  // namespace tovi
