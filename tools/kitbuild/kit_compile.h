// Compiling the parsed notation into a data root's music folder: one
// scrambled Standard MIDI File per component, the template files and the
// three rule files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "compose/notation.h"
#include "midi/midi_data.h"

namespace tovi::kit {

// Checks a parsed kit before it is written: what the notation declares
// (bar counts, rule numbers) against its notes, then every check that
// `tovilane kit check` makes on a built folder. Empty when the kit is sound.
std::vector<std::string> ValidateKit(const Kit& kit);

// The component as a format-1 MIDI file of division 480: track 0 holds
// the tempo, the 4/4 time signature and the name; tracks 1.. the notes.
// A vocal melody that starts with a pickup is written one bar later, so
// that the file's first bar is the pickup bar.
std::unique_ptr<CMIDIData> BuildComponentMIDI(const KitComponent& component);

// Writes the whole music folder below `musicDir`, replacing what was there
// only once everything is written. Empty on success, else the reason.
std::string WriteMusicFolder(const Kit& kit, const std::string& musicDir);

// The lines of the rule files, as written.
std::string DrumRulesText(const Kit& kit);
std::string ChordRulesText(const Kit& kit);
std::string VocalRulesText(const Kit& kit);

}  // namespace tovi::kit
