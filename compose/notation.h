// The kit's music notation (kit/music/README.md): a readable text form of
// the score components, parsed into notes with tick times. Parsing needs
// nothing but the text; compiling to MIDI is kit_compile.h.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "compose/chord_names.h"

namespace tovi::kit {

inline constexpr int32_t kTicksPerBeat = 480;
inline constexpr int32_t kTicksPerBar = 1920;
inline constexpr int kMoraMarkerKey = 60;  // raised by 40 in the vocal score

struct KitNote {
    int32_t startTick = 0;  // from the first bar of the component (a pickup is negative)
    int32_t lengthTick = 0;
    int key = 0;
    int velocity = 80;
    int channel = 0;
    bool moraStart = false;  // vocal melody: this note begins a sung mora
};

struct KitTrack {
    int index = 1;  // MIDI track number; track 0 is the conductor track the compiler writes
    int channel = 0;
    std::vector<KitNote> notes;
};

enum class ComponentKind { Drum, Chord, Vocal, Intro, Outro, Och };

const char* KindName(ComponentKind kind);

struct KitComponent {
    ComponentKind kind = ComponentKind::Drum;
    std::string library;  // output folder: "drum1", "chord2", "vocal", "intro", ...
    std::string name;
    int bars = 1;
    int32_t pickupTick = 0;  // vocal only: how far the melody starts before bar 1
    int ruleNumber = -1;     // drum and chord components
    // Vocal rule fields, as written into rules/vocal.txt.
    std::string shape;
    int drumRule = -1;
    std::string grouping;
    std::string extra;
    std::vector<KitTrack> tracks;
    std::string source;  // "file:line" of its header, for messages
};

struct TemplatePart {
    std::string name;                 // as written ("A1", "s1", ...)
    std::vector<std::string> chords;  // one per bar
};

struct TemplatePlan {
    std::string name;
    std::vector<TemplatePart> parts;  // in file order
    // The chords of the whole verse body, bar by bar, in file order of the parts.
    std::vector<std::string> BarChords() const;
    // Bar offset of a part (case-insensitive name), or -1.
    int PartStartBar(const std::string& partName) const;
};

// Parses a template file's text with the loader's rules: empty and
// one-character lines skipped, "#" comments, part name then chord names.
// Lines with an unknown part name are kept too, so a checker can report them.
TemplatePlan ParseTemplateText(const std::string& name, const std::string& text);

// Index 0..11 of a part name ("A1".."E2", any case), or -1.
int PartIndexOf(const std::string& name);
extern const char* const kPartNames[12];

// A named bar of accompaniment in chord degrees, expanded for a chord by
// "{Am arp}" or "{each arp}".
struct NotationPattern {
    int lowKey = 48;                  // the chord's root is placed at or above this key
    std::vector<std::string> tokens;  // notation tokens with degrees for pitches
};

struct Kit {
    std::vector<KitComponent> components;
    std::map<std::string, NotationPattern> patterns;
    std::map<std::string, TemplatePlan> templates;     // by template name
    std::map<std::string, std::string> templateTexts;  // the files as written
    std::vector<std::string> errors;                   // "file:line: message"
};

// Reads every notation file below `musicSourceDir` (kit/music): the folders
// drumN, chordN, vocal, intro, outro, och hold component files (*.txt), the
// folder "template" the template files, and "patterns.txt" shared patterns.
// Errors are collected, never thrown; a kit with errors must not be built.
Kit ParseKitSources(const std::string& musicSourceDir);

// Parses one notation text as if it were the file `sourceName` in the
// library folder `library`. Patterns and templates already in `kit` may be
// used; new ones are added. For tests and for the builder.
void ParseNotationText(Kit& kit, const std::string& library, const std::string& sourceName,
                       const std::string& text);

// Pitch of a note name ("A3", "C#4", "Bb2"; C4 = 60), a MIDI number, or a
// drum alias ("kick", "snare", ...); -1 when it is none of them.
int ParsePitch(const std::string& text);
std::string PitchName(int key);

}  // namespace tovi::kit
