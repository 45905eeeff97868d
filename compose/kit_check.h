// The kit check: the rules a music folder must keep so that every song
// composed from it builds, lines up verse by verse and sounds in key.
// `tovilane kit check` runs it on a built folder; the builder runs it on
// the parsed notation before writing anything.
#pragma once

#include <string>
#include <vector>

#include "compose/notation.h"

namespace tovi::kit {

// A music folder as the checks see it: components with their notes at file
// times (a melody with a pickup starts in the file's first bar), their rule
// numbers and vocal rule fields, and the template plans. Components are
// `KitComponent`s whose `bars` is the vocal rule's bar count (vocal only;
// -1 without a rule line) and whose `pickupTick` is 0.
struct MusicModel {
    Kit kit;
    std::vector<std::string> drumSets;   // "drum1", ...
    std::vector<std::string> chordSets;  // "chord1", ...
    // The built music folder the model was read from; empty for parsed
    // notation. With a folder the check also composes songs from it.
    std::string folder;
};

// The parsed notation in file form.
MusicModel ModelFromKit(const Kit& kit);

// Reads a built music folder (or a data folder holding "music"). Files that
// cannot be read are reported in `kit.errors`.
MusicModel LoadMusicFolder(const std::string& folder);

// Every broken rule, one line each, naming the component; empty when the
// folder passes. A model read from a folder is also sung: songs composed
// from it must give every mora its marker (sung_songs.h).
std::vector<std::string> CheckMusic(const MusicModel& model);

// The chord-style patterns every chord set holds.
extern const char* const kChordStyleNames[6];

// Mora count of a phrase shape ("4/3", "3/4" 7; "4/4" 8; "5" 5), or -1.
int ShapeMoraCount(const std::string& shape);

}  // namespace tovi::kit
