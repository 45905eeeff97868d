/*
 * Turns the text notation of a music folder into a Kit whose components hold notes at tick
 * positions. ParseKitSources gathers the .txt files in sorted order, collects their patterns, then
 * reads the templates and last the components, because chord groups look patterns up by name and
 * och layers look up a template. NotationParser goes line by line: a header opens the current
 * component, track lines choose where notes go, tokens write notes and move a tick cursor, and
 * "end" hands the component to the kit. Written notes, pattern expansions and grids meet in
 * AddNote, which checks their ranges. A malformed line raises LineError, which becomes an entry in
 * kit.errors, and reading goes on with the next line.
 */
#include "compose/notation.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tovi::kit {

// The position in this table is the part index that PartIndexOf returns, so "S1" is 8. Its loop
// counts to 12 on its own and must change with the table.
const char* const kPartNames[12] = {"A1", "A2", "A3", "A4", "B1", "B2",
                                    "B3", "B4", "S1", "S2", "E1", "E2"};

const char* KindName(ComponentKind kind) {
    switch (kind) {
        case ComponentKind::Drum:
            return "drum";
        case ComponentKind::Chord:
            return "chord";
        case ComponentKind::Vocal:
            return "vocal";
        case ComponentKind::Intro:
            return "intro";
        case ComponentKind::Outro:
            return "outro";
        case ComponentKind::Och:
            return "och";
    }
    // A value without a case above ends here, so the function returns a string whatever it is
    // given.
    return "?";
}

// Ignores case: "s1" and "S1" both give 8. An unknown name gives -1, which callers must rule out
// before they compare two results, or two different unknown names would count as the same part.
int PartIndexOf(const std::string& name) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (int i = 0; i < 12; ++i)
        if (upper == kPartNames[i]) return i;
    return -1;
}

// Joins the parts' chords in file order. One chord name stands for one bar, so index i of the
// result is the chord of the bar that starts at tick i * kTicksPerBar.
std::vector<std::string> TemplatePlan::BarChords() const {
    std::vector<std::string> bars;
    for (const auto& part : parts) bars.insert(bars.end(), part.chords.begin(), part.chords.end());
    return bars;
}

// Adds up the chord counts of the parts before the wanted one. With A1 and A2 of four chords each
// and then B1, "b1" gives 8, counted from 0. The result is -1 when the plan lacks the part.
int TemplatePlan::PartStartBar(const std::string& partName) const {
    int bar = 0;
    for (const auto& part : parts) {
        // The test for >= 0 keeps an unknown name from matching an unknown part, as both have
        // index -1.
        if (PartIndexOf(part.name) == PartIndexOf(partName) && PartIndexOf(partName) >= 0)
            return bar;
        bar += static_cast<int>(part.chords.size());
    }
    return -1;
}

namespace {

std::vector<std::string> SplitBlanks(const std::string& line) {
    std::vector<std::string> tokens;
    std::istringstream in(line);
    std::string token;
    while (in >> token) tokens.push_back(token);
    return tokens;
}

std::string StripComment(const std::string& line) {
    const auto hash = line.find('#');
    // A "#" right after a note letter is a sharp ("C#4", "F#m"), not a comment.
    if (hash == std::string::npos) return line;
    size_t at = 0;
    while ((at = line.find('#', at)) != std::string::npos) {
        // Only a "#" at the line's start or after a blank opens a comment. In "C#4:1 # lead" the
        // first "#" follows a letter and is passed over, the second follows a blank, and "C#4:1 "
        // remains.
        if (at == 0 || std::isspace(static_cast<unsigned char>(line[at - 1])))
            return line.substr(0, at);
        ++at;
    }
    return line;
}

}  // namespace

// Reads one part per line: the part's name, then a chord name for each of its bars. The chord
// names are stored unchecked; they meet ParseChordName when an och layer expands a pattern over
// them.
TemplatePlan ParseTemplateText(const std::string& name, const std::string& text) {
    TemplatePlan plan;
    plan.name = name;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // ReadWhole opens files in binary mode, so a Windows line end leaves its carriage return
        // here. Dropping it before the size test makes both kinds of file skip the same short
        // lines.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // StripComment isn't used for templates: a "#" marks a comment here only as the very first
        // character of the line.
        if (line.size() <= 1 || line[0] == '#') continue;
        auto tokens = SplitBlanks(line);
        if (tokens.empty()) continue;
        TemplatePart part;
        part.name = tokens[0];
        part.chords.assign(tokens.begin() + 1, tokens.end());
        // A later line for the same part replaces the earlier one, as the loader does.
        auto same = std::find_if(plan.parts.begin(), plan.parts.end(), [&](const TemplatePart& p) {
            return PartIndexOf(p.name) >= 0 && PartIndexOf(p.name) == PartIndexOf(part.name);
        });
        // Replacing in place keeps the part's first position, so the start bars of the parts
        // before it stay as they were. Parts with unknown names fail the search above and are
        // appended each time.
        if (same != plan.parts.end())
            *same = part;
        else
            plan.parts.push_back(part);
    }
    return plan;
}

namespace {

struct DrumAlias {
    const char* name;
    int key;
};
// The names match exactly, capitals included: "tomL" is found here, while "toml" is not.
constexpr DrumAlias kDrumAliases[] = {
    {"kick", 36},   {"stick", 37},  {"snare", 38},  {"clap", 39},     {"floor", 41},
    {"chh", 42},    {"tomL", 45},   {"phh", 44},    {"ohh", 46},      {"tomM", 47},
    {"crash", 49},  {"tomH", 50},   {"ride", 51},   {"bell", 53},     {"tamb", 54},
    {"splash", 55}, {"crash2", 57}, {"shaker", 70}, {"triangle", 81},
};

}  // namespace

// Reads a pitch in one of three forms: a key number such as "60", a drum name such as "snare", or
// a letter with an optional accidental and a one-digit octave. Text that fits none of them, or a
// key outside 0..127, gives -1.
int ParsePitch(const std::string& text) {
    if (text.empty()) return -1;
    if (std::isdigit(static_cast<unsigned char>(text[0]))) {
        for (char c : text)
            if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
        const int value = std::stoi(text);
        return value <= 127 ? value : -1;
    }
    // Drum names come before note letters because some begin with one: "clap" and "chh" would
    // otherwise be taken for a C and refused at the next character.
    for (const auto& alias : kDrumAliases)
        if (text == alias.name) return alias.key;
    // Pitch classes for A to G in letter order, with C as 0, so that letter - 'A' indexes them
    // directly.
    static const int kLetterClass[7] = {9, 11, 0, 2, 4, 5, 7};
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (letter < 'A' || letter > 'G') return -1;
    int pitchClass = kLetterClass[letter - 'A'];
    size_t at = 1;
    if (at < text.size() && (text[at] == '#' || text[at] == 'b')) {
        // The class may leave 0..11 here and isn't wrapped, which keeps the octave right: "Cb4"
        // becomes 60 - 1 = 59, just below C4, and "B#4" becomes 60 + 12 = 72.
        pitchClass += text[at] == '#' ? 1 : -1;
        ++at;
    }
    if (at >= text.size()) return -1;
    bool negative = false;
    if (text[at] == '-') {
        negative = true;
        ++at;
    }
    // Exactly one digit must remain, so the octave is required and nothing may follow it.
    if (at >= text.size() || at + 1 < text.size() ||
        !std::isdigit(static_cast<unsigned char>(text[at])))
        return -1;
    const int octave = (text[at] - '0') * (negative ? -1 : 1);
    // Octave -1 starts at key 0. "C4" gives (4 + 1) * 12 + 0 = 60, "Bb3" gives 48 + 10 = 58, and
    // "G9" reaches the top at 127.
    const int key = (octave + 1) * 12 + pitchClass;
    return key >= 0 && key <= 127 ? key : -1;
}

// Goes back from a key to the form ParsePitch reads, with sharps only: 58 gives "A#3", so a note
// written as "Bb3" comes back under its other name. A key outside 0..127 is given as its plain
// number, which suits an error message.
std::string PitchName(int key) {
    static const char* kNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                     "F#", "G",  "G#", "A",  "A#", "B"};
    if (key < 0 || key > 127) return std::to_string(key);
    return std::string(kNames[key % 12]) + std::to_string(key / 12 - 1);
}

namespace {

// Carries a message out of any depth of the line reading to the loops in Parse and
// CollectPatterns, which add the file and line number. It derives from runtime_error, so the
// handlers for logic_error below let it through unchanged.
class LineError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "1", "0.5", ".5", "3/2", "240t": a length or position in ticks.
int32_t ParseLength(const std::string& text) {
    if (text.empty()) throw LineError("missing length");
    try {
        if (text.back() == 't') {
            size_t used = 0;
            const long ticks = std::stol(text.substr(0, text.size() - 1), &used);
            // The count of characters used must cover everything before the "t", so "24x0t" is
            // refused instead of being read as 24.
            if (used != text.size() - 1 || ticks < 0)
                throw LineError("bad tick count '" + text + "'");
            return static_cast<int32_t>(ticks);
        }
        double beats = 0;
        const auto slash = text.find('/');
        size_t used = 0;
        if (slash != std::string::npos) {
            const double num = std::stod(text.substr(0, slash), &used);
            if (used != slash) throw LineError("bad length '" + text + "'");
            const double den = std::stod(text.substr(slash + 1), &used);
            if (used != text.size() - slash - 1 || den == 0)
                throw LineError("bad length '" + text + "'");
            beats = num / den;
        } else {
            std::string number = text[0] == '.' ? "0" + text : text;
            beats = std::stod(number, &used);
            if (used != number.size()) throw LineError("bad length '" + text + "'");
        }
        const double ticks = beats * kTicksPerBeat;
        // Rounding noise from the division is tolerated, but a length that falls between ticks is
        // refused, as repeated rounding would pull later notes off the bar. Zero passes here;
        // AddNote refuses it for notes, while a rest may have it.
        if (ticks < 0 || std::fabs(ticks - std::round(ticks)) > 1e-6)
            throw LineError("length '" + text + "' is not a whole number of ticks");
        return static_cast<int32_t>(std::lround(ticks));
    } catch (const std::logic_error&) {
        throw LineError("bad length '" + text + "'");
    }
}

// Takes the whole text or throws: "12x" stops after two of three characters and is refused.
// Negative numbers pass, so range checks are left to the callers.
int ParseInt(const std::string& text, const std::string& what) {
    try {
        size_t used = 0;
        const int value = std::stoi(text, &used);
        if (used == text.size()) return value;
    } catch (const std::logic_error&) {
    }
    throw LineError("bad " + what + " '" + text + "'");
}

// Splits a line into tokens, keeping "[...]" and "{...}" groups whole.
std::vector<std::string> SplitNotationTokens(const std::string& line) {
    std::vector<std::string> tokens;
    std::string current;
    char closing = 0;
    for (char c : line) {
        // Inside a group blanks are ordinary characters and only the matching bracket ends it.
        // Text touching the group stays in the same token, so "[A3 C4 E4]:2&" arrives in NoteToken
        // whole.
        if (closing) {
            current += c;
            if (c == closing) closing = 0;
            continue;
        }
        if (c == '[' || c == '{') {
            closing = c == '[' ? ']' : '}';
            current += c;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            if (!current.empty()) tokens.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // A group can't run over to the next line, since lines are split one at a time.
    if (closing) throw LineError(std::string("missing '") + closing + "'");
    if (!current.empty()) tokens.push_back(current);
    return tokens;
}

using Pattern = NotationPattern;

// What a chord degree needs to become a key. ExpandPattern fills it anew for each chord, so the
// same pattern tokens give different notes under different chords.
struct ChordContext {
    ChordTones tones;
    int rootKey = 0;         // the root placed at or above the pattern's low key
    int nextRootClass = -1;  // the following chord's root, for approach notes; -1 unknown
    int lowKey = 0;
};

// A pitch inside a pattern: a chord degree (R, 3, 5, 7, 9, 4, 6) with
// octave marks (' up, , down), ">" the note a semitone below the next
// chord's root, or a plain pitch.
int ResolvePatternPitch(const std::string& text, const ChordContext& chord) {
    if (text.empty()) throw LineError("empty pitch");
    size_t end = text.size();
    int octaves = 0;
    // Octave marks are taken from the end and add up: "R,," is two octaves below the root.
    // Stopping at one character keeps the base from becoming empty.
    while (end > 1 && (text[end - 1] == '\'' || text[end - 1] == ',')) {
        octaves += text[end - 1] == '\'' ? 1 : -1;
        --end;
    }
    const std::string base = text.substr(0, end);
    int key = -1;
    // Degrees are tested before plain pitches, since ParsePitch would take "5" for key 5. Numbers
    // that aren't degrees, such as "36", still reach it as key numbers.
    if (base == "R" || base == "1") {
        key = chord.rootKey;
    } else if (base == "3") {
        key = chord.rootKey + chord.tones.third;
    } else if (base == "5") {
        key = chord.rootKey + chord.tones.fifth;
    } else if (base == "7") {
        // A triad has no seventh, so "7" falls on the root an octave up, and a pattern written for
        // seventh chords still works on "Am".
        key = chord.rootKey + chord.tones.seventh.value_or(12);
    } else if (base == "9") {
        // The ninth, fourth and sixth are fixed distances from the root, whatever the chord's
        // quality.
        key = chord.rootKey + 14;
    } else if (base == "4") {
        key = chord.rootKey + 5;
    } else if (base == "6") {
        key = chord.rootKey + 9;
    } else if (base == ">") {
        // Walking up into a chord nobody named would lead the ear astray:
        // into its own root, a tritone from where the next section starts.
        if (chord.nextRootClass < 0)
            throw LineError(
                "'>' walks up to the next chord, and none follows here: name it "
                "after the pattern, as in {E7 bass Am}");
        // Places the next root at or above the low key, then steps one semitone under it. With low
        // key 40 (E2) and a next chord of Dm, the root is 40 + (2 - 4 + 12) % 12 = 50, so ">"
        // gives 49. When the next root is the low key itself, the note falls one below the
        // pattern's low key.
        int next = chord.lowKey + ((chord.nextRootClass - chord.lowKey % 12) + 12) % 12;
        key = next - 1;
    } else {
        key = ParsePitch(base);
        // This check must come before the octave shift: -1 raised by an octave would be 11, a
        // valid key.
        if (key < 0) throw LineError("bad pattern pitch '" + text + "'");
        return key + 12 * octaves;
    }
    return key + 12 * octaves;
}

// Holds the reading state of one file at a time: the component being built, its current track, the
// cursor and the velocity. Patterns live outside it in a shared map, so one parser can collect
// them and others can use them.
class NotationParser {
  public:
    NotationParser(Kit& kit, std::map<std::string, Pattern>& patterns)
        : kit_(kit), patterns_(patterns) {}

    // Needs the patterns collected beforehand and, for och layers, the templates already in the
    // kit. The library is the folder name, which OpenComponent holds against the component's kind.
    void Parse(const std::string& library, const std::string& sourceName, const std::string& text) {
        library_ = library;
        source_ = sourceName;
        std::istringstream in(text);
        std::string raw;
        lineNumber_ = 0;
        while (std::getline(in, raw)) {
            ++lineNumber_;
            try {
                ParseLine(StripComment(raw));
            } catch (const LineError& e) {
                Error(e.what());
            }
        }
        // A component enters the kit only through its "end" line, so one still open at the end of
        // the text is reported and left out.
        if (open_) {
            Error("component '" + current_.name + "' has no 'end'");
            open_ = false;
        }
    }

    // Reads only the pattern definitions of a text, so that every file may
    // use every pattern whatever the reading order.
    void CollectPatterns(const std::string& sourceName, const std::string& text) {
        source_ = sourceName;
        std::istringstream in(text);
        std::string raw;
        lineNumber_ = 0;
        while (std::getline(in, raw)) {
            ++lineNumber_;
            auto line = StripComment(raw);
            auto tokens = SplitBlanks(line);
            if (tokens.empty() || tokens[0] != "pattern") continue;
            try {
                DefinePattern(line);
            } catch (const LineError& e) {
                Error(e.what());
            }
        }
    }

  private:
    void Error(const std::string& message) {
        kit_.errors.push_back(source_ + ":" + std::to_string(lineNumber_) + ": " + message);
    }

    // Stores the notes as unread tokens. Their pitches and lengths are examined only on expansion,
    // so a mistake in them is reported at the line that uses the pattern.
    void DefinePattern(const std::string& line) {
        const auto equals = line.find('=', line.find("pattern") + 7);
        // "pattern NAME [low=PITCH] = tokens"; the first "=" that stands alone separates.
        auto head = SplitBlanks(line);
        size_t split = std::string::npos;
        // In "pattern bass low=E2 = R:1 5:1" the first "=" touches its neighbours and belongs to
        // the setting; the second has blanks on both sides and starts the notes.
        for (size_t at = equals; at != std::string::npos; at = line.find('=', at + 1)) {
            const bool before = at == 0 || std::isspace(static_cast<unsigned char>(line[at - 1]));
            const bool after =
                at + 1 >= line.size() || std::isspace(static_cast<unsigned char>(line[at + 1]));
            if (before && after) {
                split = at;
                break;
            }
        }
        if (split == std::string::npos) throw LineError("a pattern needs ' = ' before its notes");
        auto names = SplitBlanks(line.substr(0, split));
        if (names.size() < 2) throw LineError("a pattern needs a name");
        Pattern pattern;
        for (size_t i = 2; i < names.size(); ++i) {
            if (names[i].rfind("low=", 0) == 0) {
                pattern.lowKey = ParsePitch(names[i].substr(4));
                if (pattern.lowKey < 0) throw LineError("bad low pitch '" + names[i] + "'");
            } else {
                throw LineError("unknown pattern setting '" + names[i] + "'");
            }
        }
        pattern.tokens = SplitNotationTokens(line.substr(split + 1));
        if (pattern.tokens.empty()) throw LineError("pattern '" + names[1] + "' has no notes");
        // Reached only after all the checks, so a faulty line leaves an earlier pattern of that
        // name in place. A later valid definition replaces it, in whatever file it stands.
        patterns_[names[1]] = pattern;
    }

    // Chooses by the first word and by what is open. Outside a component only a header fits;
    // inside, "end" and "track" are tested before the check for a track, because both may come
    // without one.
    void ParseLine(const std::string& line) {
        auto tokens = SplitBlanks(line);
        if (tokens.empty()) return;
        const std::string& first = tokens[0];
        if (first == "pattern") return;  // collected beforehand
        if (!open_) {
            OpenComponent(tokens);
            return;
        }
        if (first == "end") {
            CloseComponent();
            return;
        }
        if (first == "track") {
            OpenTrack(tokens);
            return;
        }
        if (!track_) throw LineError("notes before the first 'track' line");
        if (first == "grid") {
            Grid(tokens);
            return;
        }
        // Splits the line again, this time keeping groups whole; the blank-separated tokens above
        // serve only to find the keyword and its arguments.
        for (const auto& token : SplitNotationTokens(line)) Token(token);
    }

    // Reads a header such as "vocal NAME bars=2 shape=4/3 drum=1 group=G". Settings are read first
    // and tested against the kind afterwards, so they may come in any order.
    void OpenComponent(const std::vector<std::string>& tokens) {
        static const std::map<std::string, ComponentKind> kKinds = {
            {"drum", ComponentKind::Drum},   {"chord", ComponentKind::Chord},
            {"vocal", ComponentKind::Vocal}, {"intro", ComponentKind::Intro},
            {"outro", ComponentKind::Outro}, {"och", ComponentKind::Och}};
        auto kind = kKinds.find(tokens[0]);
        if (kind == kKinds.end())
            throw LineError("expected a component header, found '" + tokens[0] + "'");
        if (tokens.size() < 2) throw LineError("a component needs a name");
        // Starts from defaults, since the previous component was moved out of this member and its
        // settings must not carry over.
        current_ = KitComponent{};
        current_.kind = kind->second;
        current_.library = library_;
        current_.name = tokens[1];
        current_.source = source_ + ":" + std::to_string(lineNumber_);
        const std::string expectedFolder =
            kind->second == ComponentKind::Drum || kind->second == ComponentKind::Chord
                ? tokens[0] + "N"
                : tokens[0];
        // Drum and chord components live in numbered sets, so the folder must begin with the kind
        // and go on after it: "drum1" fits a drum, plain "drum" does not. For other kinds the
        // folder is exactly the kind's name.
        const bool folderFits =
            kind->second == ComponentKind::Drum || kind->second == ComponentKind::Chord
                ? library_.rfind(tokens[0], 0) == 0 && library_.size() > tokens[0].size()
                : library_ == tokens[0];
        if (!folderFits)
            throw LineError(std::string("a ") + tokens[0] + " component belongs in the folder " +
                            expectedFolder + ", not " + library_);
        for (char c : current_.name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '#' && c != '-' &&
                c != '+')
                throw LineError("component name '" + current_.name +
                                "' may hold only letters, digits and _#+-");
        bool barsGiven = false;
        for (size_t i = 2; i < tokens.size(); ++i) {
            const auto eq = tokens[i].find('=');
            if (eq == std::string::npos)
                throw LineError("expected key=value, found '" + tokens[i] + "'");
            const std::string key = tokens[i].substr(0, eq);
            const std::string value = tokens[i].substr(eq + 1);
            if (key == "bars") {
                current_.bars = ParseInt(value, "bar count");
                if (current_.bars < 1) throw LineError("a component needs at least one bar");
                barsGiven = true;
            } else if (key == "rule") {
                current_.ruleNumber = ParseInt(value, "rule number");
            } else if (key == "shape") {
                current_.shape = value;
            } else if (key == "drum") {
                current_.drumRule = ParseInt(value, "drum rule");
            } else if (key == "group") {
                current_.grouping = value;
            } else if (key == "extra") {
                current_.extra = value;
            } else if (key == "pickup") {
                current_.pickupTick = ParseLength(value);
            } else {
                throw LineError("unknown setting '" + key + "'");
            }
        }
        if (current_.kind == ComponentKind::Och) {
            // An och layer is tied to a template by name. The iterator is kept because Group and
            // Position ask the plan for chords and part starts while the notes are read.
            plan_ = kit_.templates.find(current_.name);
            if (plan_ == kit_.templates.end())
                throw LineError("och layer '" + current_.name +
                                "' has no template of the same name");
            // Without bars=, an och layer is as long as its template, one bar per chord. A chord
            // component may also leave it out and keeps the default count; the other kinds must
            // give it.
            if (!barsGiven) current_.bars = static_cast<int>(plan_->second.BarChords().size());
        } else if (!barsGiven && current_.kind != ComponentKind::Chord) {
            throw LineError("a " + tokens[0] + " component needs bars=N");
        }
        if (current_.kind == ComponentKind::Vocal) {
            if (current_.shape.empty() || current_.drumRule < 0 || current_.grouping.empty())
                throw LineError("a vocal component needs shape=, drum= and group=");
            if (current_.pickupTick > 0 && current_.bars != 2)
                throw LineError("only a two-bar melody may start with a pickup");
            if (current_.pickupTick > kTicksPerBar) throw LineError("a pickup is at most one bar");
        } else if (current_.pickupTick > 0) {
            throw LineError("only vocal components have a pickup");
        }
        // Set last, so a header that fails a check opens nothing and its component can't reach the
        // kit.
        open_ = true;
        track_ = nullptr;
    }

    void CloseComponent() {
        // The markers need the finished melody, so they are made here, before the component is
        // moved into the kit.
        if (current_.kind == ComponentKind::Vocal) AddMoraTrack();
        kit_.components.push_back(std::move(current_));
        open_ = false;
        track_ = nullptr;
    }

    // Track 2 of a vocal component: one marker per sung mora, spanning the
    // notes of that mora.
    void AddMoraTrack() {
        const KitTrack* melody = nullptr;
        for (const auto& t : current_.tracks)
            if (t.index == 1) melody = &t;
        for (const auto& t : current_.tracks)
            if (t.index == 2)
                throw LineError("vocal track 2 is made from the '*' marks; do not write it");
        if (!melody) throw LineError("vocal component '" + current_.name + "' has no track 1");
        KitTrack markers;
        markers.index = 2;
        markers.channel = 1;
        // Works on a copy, so the melody track keeps its notes in the written order.
        std::vector<KitNote> notes = melody->notes;
        // The sort must be stable. In a marked chord only the first note carries the mora mark,
        // and its companions share its tick; if one of them came ahead of it, it would be counted
        // to the mora before.
        std::stable_sort(notes.begin(), notes.end(), [](const KitNote& a, const KitNote& b) {
            return a.startTick < b.startTick;
        });
        for (size_t i = 0; i < notes.size(); ++i) {
            if (!notes[i].moraStart) continue;
            // The span runs to the latest end among this note and the unmarked ones after it. A
            // marked note at tick 0 with length 240, followed by an unmarked one at 240 with
            // length 240, gives a marker from 0 to 480. Taking the maximum keeps a long first note
            // from being cut by a short later one.
            int32_t endTick = notes[i].startTick + notes[i].lengthTick;
            for (size_t j = i + 1; j < notes.size() && !notes[j].moraStart; ++j)
                endTick = std::max(endTick, notes[j].startTick + notes[j].lengthTick);
            KitNote marker;
            marker.startTick = notes[i].startTick;
            marker.lengthTick = endTick - notes[i].startTick;
            marker.key = kMoraMarkerKey;
            marker.velocity = 100;
            marker.channel = 1;
            markers.notes.push_back(marker);
        }
        current_.tracks.push_back(std::move(markers));
    }

    void OpenTrack(const std::vector<std::string>& tokens) {
        if (tokens.size() < 2) throw LineError("'track' needs a number");
        KitTrack track;
        track.index = ParseInt(tokens[1], "track number");
        if (track.index < 1 || track.index > 15) throw LineError("track numbers run from 1 to 15");
        // Each number may appear once, so AddMoraTrack can rely on finding a single track 1.
        for (const auto& t : current_.tracks)
            if (t.index == track.index) throw LineError("track " + tokens[1] + " is written twice");
        // Every track starts again at 80, so a "v" token or vel= in one track has no effect on the
        // next.
        velocity_ = 80;
        for (size_t i = 2; i < tokens.size(); ++i) {
            if (tokens[i].rfind("ch=", 0) == 0) {
                track.channel = ParseInt(tokens[i].substr(3), "channel");
                if (track.channel < 0 || track.channel > 15)
                    throw LineError("channels run from 0 to 15");
            } else if (tokens[i].rfind("vel=", 0) == 0) {
                velocity_ = ParseInt(tokens[i].substr(4), "velocity");
            } else {
                throw LineError("unknown track setting '" + tokens[i] + "'");
            }
        }
        current_.tracks.push_back(track);
        // Points into the vector and is taken after the push, because growing the vector may move
        // its elements and leave an older pointer dangling.
        track_ = &current_.tracks.back();
        // With a pickup the cursor starts below zero, so the opening notes lie before bar 1: a
        // pickup of 480 ticks starts at -480 and arrives at 0 once that much has been written.
        // Without one it starts at 0.
        cursorTick_ = -current_.pickupTick;
    }

    // The one place where notes join a track. Velocity comes from the member, so a value set by
    // vel= or "v" is checked only when a note uses it. The start isn't limited, as pickup notes
    // have negative ticks.
    void AddNote(int key, int32_t start, int32_t length, bool mora) {
        if (key < 0 || key > 127)
            throw LineError("pitch " + std::to_string(key) + " is outside 0..127");
        if (length <= 0) throw LineError("a note needs a length above zero");
        if (velocity_ < 1 || velocity_ > 127) throw LineError("velocities run from 1 to 127");
        KitNote note;
        note.startTick = start;
        note.lengthTick = length;
        note.key = key;
        note.velocity = velocity_;
        note.channel = track_->channel;
        note.moraStart = mora;
        track_->notes.push_back(note);
    }

    // Notes of one token at the cursor: "A3:1", "*E5:.5", "[A3 C4 E4]:2&", "r:1".
    void NoteToken(const std::string& token, const ChordContext* chord) {
        std::string text = token;
        bool mora = false;
        if (!text.empty() && text[0] == '*') {
            if (current_.kind != ComponentKind::Vocal)
                throw LineError("'*' marks morae in vocal melodies only");
            mora = true;
            text = text.substr(1);
        }
        bool hold = false;
        // A trailing "&" leaves the cursor where it is, so the next token sounds together with
        // this one: in "A3:1& C4:1" both notes start on the same tick.
        if (!text.empty() && text.back() == '&') {
            hold = true;
            text.pop_back();
        }
        const auto colon = text.rfind(':');
        if (colon == std::string::npos || colon == 0)
            throw LineError("expected pitch:length, found '" + token + "'");
        const std::string pitchText = text.substr(0, colon);
        const int32_t length = ParseLength(text.substr(colon + 1));
        std::vector<std::string> pitches;
        // A rest leaves the pitch list empty, so no note is added and only the cursor moves on.
        if (pitchText == "r" || pitchText == "-") {
            if (mora) throw LineError("a rest cannot begin a mora");
        } else if (pitchText.front() == '[') {
            if (pitchText.back() != ']') throw LineError("bad chord '" + pitchText + "'");
            pitches = SplitBlanks(pitchText.substr(1, pitchText.size() - 2));
            if (pitches.empty()) throw LineError("empty chord");
        } else {
            pitches.push_back(pitchText);
        }
        for (const auto& p : pitches) {
            // With a chord the text may be a degree such as "R" or "5'"; without one only plain
            // pitches are understood.
            const int key = chord ? ResolvePatternPitch(p, *chord) : ParsePitch(p);
            if (key < 0) throw LineError("bad pitch '" + p + "'");
            AddNote(key, cursorTick_, length, mora);
            mora = false;  // one mark per token
        }
        if (!hold) cursorTick_ += length;
    }

    // Plays a pattern's tokens from the cursor on under one chord. Tokens are limited to notes,
    // rests, bar lines and velocities, so a pattern can't contain another and expansion always
    // ends.
    void ExpandPattern(const std::string& patternName, const std::string& chordName,
                       const std::string& nextChord) {
        auto pattern = patterns_.find(patternName);
        if (pattern == patterns_.end()) throw LineError("no pattern named '" + patternName + "'");
        auto tones = ParseChordName(chordName);
        if (!tones) throw LineError("'" + chordName + "' is not a chord name");
        // No following chord is allowed and only matters if the pattern holds ">", which then
        // throws. A name that is given must be a valid chord.
        auto next = nextChord.empty() ? std::optional<ChordTones>() : ParseChordName(nextChord);
        if (!nextChord.empty() && !next) throw LineError("'" + nextChord + "' is not a chord name");
        ChordContext context;
        context.tones = *tones;
        context.lowKey = pattern->second.lowKey;
        // Finds the lowest key at or above the low key that has the root's pitch class. For Am
        // with low key 40 (E2): 40 + (9 - 4 + 12) % 12 = 45, which is A2. Adding 12 before the
        // last modulo keeps the distance from being negative.
        context.rootKey = context.lowKey + ((tones->rootClass - context.lowKey % 12) + 12) % 12;
        context.nextRootClass = next ? next->rootClass : -1;
        // Velocities set within the pattern end with it; the line that called it goes on at its
        // own level.
        const int savedVelocity = velocity_;
        for (const auto& t : pattern->second.tokens) {
            // A bar line in a pattern is only for the eye. Unlike one in a track line, it isn't
            // checked against the cursor, as a pattern may start anywhere in a bar.
            if (t == "|") continue;
            if (t.size() > 1 && t[0] == 'v' && std::isdigit(static_cast<unsigned char>(t[1]))) {
                velocity_ = ParseInt(t.substr(1), "velocity");
                continue;
            }
            NoteToken(t, &context);
        }
        velocity_ = savedVelocity;
    }

    // "{Am arp}", "{Am,Dm,E7 bass}", "{each strings}", "{each strings 4}".
    void Group(const std::string& token) {
        auto parts = SplitBlanks(token.substr(1, token.size() - 2));
        if (parts.size() < 2) throw LineError("expected {chords pattern}, found '" + token + "'");
        if (parts[0] == "each") {
            if (current_.kind != ComponentKind::Och)
                throw LineError("'each' follows a template: och layers only");
            const auto bars = plan_->second.BarChords();
            int count = parts.size() > 2 ? ParseInt(parts[2], "bar count") : -1;
            // Without a count, or with a negative one, the limit is the template's bar count,
            // which is enough even for one-bar patterns; longer ones stop at the end of the
            // template.
            if (count < 0) count = static_cast<int>(bars.size());
            // "{each rest,fill}" takes the patterns in turn, one expansion each.
            std::vector<std::string> cycle;
            std::stringstream names(parts[1]);
            std::string one;
            while (std::getline(names, one, ',')) cycle.push_back(one);
            if (cycle.empty()) throw LineError("'each' needs a pattern");
            for (int i = 0; i < count; ++i) {
                // The bar is worked out from the cursor on each round, so a two-bar pattern takes
                // the chord of every second bar. The count therefore limits expansions, not bars.
                const int bar = cursorTick_ / kTicksPerBar;
                if (cursorTick_ < 0 || bar >= static_cast<int>(bars.size())) break;
                // The last bar has no following chord, so a pattern with ">" is refused there.
                const std::string next =
                    bar + 1 < static_cast<int>(bars.size()) ? bars[bar + 1] : std::string();
                const int32_t before = cursorTick_;
                ExpandPattern(cycle[static_cast<size_t>(i) % cycle.size()], bars[bar], next);
                // A pattern made only of held notes would pile every expansion onto the same bar,
                // so standing still is an error.
                if (cursorTick_ == before)
                    throw LineError("pattern '" + parts[1] + "' does not move on");
            }
            return;
        }
        std::vector<std::string> chords;
        std::stringstream list(parts[0]);
        std::string chord;
        while (std::getline(list, chord, ',')) chords.push_back(chord);
        for (size_t i = 0; i < chords.size(); ++i) {
            // In "{Am,Dm,E7 bass Am}" Am leads to Dm, Dm to E7, and E7 to the Am named after the
            // pattern. Without that last name, E7 has no following chord.
            std::string next =
                i + 1 < chords.size() ? chords[i + 1] : (parts.size() > 2 ? parts[2] : "");
            ExpandPattern(parts[1], chords[i], next);
        }
    }

    void Position(const std::string& token) {
        std::string where = token.substr(1);
        if (where.empty()) throw LineError("'@' needs a bar");
        int32_t tick = 0;
        // A letter means a template part: "@S1+2" is two bars after the start of S1. Otherwise it
        // is a bar number with an optional beat, as in "@3:2".
        if (std::isalpha(static_cast<unsigned char>(where[0]))) {
            if (current_.kind != ComponentKind::Och)
                throw LineError("'@part' positions are for och layers");
            int extra = 0;
            const auto plus = where.find('+');
            if (plus != std::string::npos) {
                extra = ParseInt(where.substr(plus + 1), "bar offset");
                where = where.substr(0, plus);
            }
            const int bar = plan_->second.PartStartBar(where);
            if (bar < 0) throw LineError("template '" + current_.name + "' has no part " + where);
            tick = (bar + extra) * kTicksPerBar;
        } else {
            const auto colon = where.find(':');
            const int bar = ParseInt(where.substr(0, colon), "bar");
            tick = (bar - 1) * kTicksPerBar;
            if (colon != std::string::npos) {
                // Beats count from 1 and may be fractional, so one beat is taken off: "@3:2" is (3
                // - 1) * 1920 ticks plus one beat.
                const int32_t beat = ParseLength(where.substr(colon + 1));
                if (beat < kTicksPerBeat) throw LineError("beats count from 1");
                tick += beat - kTicksPerBeat;
            }
            if (bar < 0 || (bar == 0 && current_.pickupTick == 0))
                throw LineError("bars count from 1 (bar 0 is a pickup)");
        }
        // Assigned only when the whole position is valid; after an error the cursor stays where it
        // was.
        cursorTick_ = tick;
    }

    // "grid 8 chh x-x-x-x-|x-x-x-x-": one hit per step from the cursor,
    // which does not move, so that several grid lines stack.
    void Grid(const std::vector<std::string>& tokens) {
        if (tokens.size() < 4) throw LineError("expected: grid STEPS-PER-BAR PITCH STEPS");
        const int steps = ParseInt(tokens[1], "step count");
        // Only a divisor of the bar gives steps of whole ticks: 8 gives 240 each, while 7 is
        // refused.
        if (steps < 1 || kTicksPerBar % steps != 0)
            throw LineError("steps per bar must divide 1920");
        const int key = ParsePitch(tokens[2]);
        if (key < 0) throw LineError("bad pitch '" + tokens[2] + "'");
        const int32_t step = kTicksPerBar / steps;
        // Steps are counted on a copy of the cursor, which is why the next grid line starts at the
        // same place.
        int32_t tick = cursorTick_;
        const int base = velocity_;
        for (size_t i = 3; i < tokens.size(); ++i) {
            for (char c : tokens[i]) {
                // A bar line takes no time and isn't checked; blanks between step groups take none
                // either.
                if (c == '|') continue;
                if (c == 'x' || c == 'X' || c == 'o') {
                    // AddNote reads the velocity member, so each hit sets it, always from the
                    // saved base so that accents don't build up. From 80, "X" gives 100 and "o"
                    // gives 55; from 120, "X" stops at 127.
                    velocity_ = std::clamp(c == 'X'   ? base + 20
                                           : c == 'o' ? base - 25
                                                      : base,
                                           1, 127);
                    // A hit lasts half its step, so neighbours don't touch. With 1920 steps a step
                    // is one tick and its half rounds to 0, so the length is held at 1.
                    AddNote(key, tick, step / 2 > 0 ? step / 2 : 1, false);
                } else if (c != '-' && c != '.') {
                    throw LineError(std::string("grid steps are x X o - . |, not '") + c + "'");
                }
                tick += step;
            }
        }
        velocity_ = base;
    }

    void Token(const std::string& token) {
        if (token == "|") {
            // The remainder of a negative number is negative in C++, so a bar is added before the
            // second modulo: -480 becomes 1440, not a bar start, while -1920 becomes 0, which is
            // one.
            if (((cursorTick_ % kTicksPerBar) + kTicksPerBar) % kTicksPerBar != 0)
                throw LineError("bar line at tick " + std::to_string(cursorTick_) +
                                ", which is not a bar start");
            return;
        }
        if (token[0] == '@') {
            Position(token);
            return;
        }
        if (token[0] == '{') {
            Group(token);
            return;
        }
        // A "v" followed by a digit sets the velocity until the next one or the next track line.
        if (token.size() > 1 && token[0] == 'v' &&
            std::isdigit(static_cast<unsigned char>(token[1]))) {
            velocity_ = ParseInt(token.substr(1), "velocity");
            return;
        }
        NoteToken(token, nullptr);
    }

    Kit& kit_;
    std::map<std::string, Pattern>& patterns_;
    std::string library_;
    std::string source_;
    int lineNumber_ = 0;
    bool open_ = false;
    KitComponent current_;
    // Null until the component's first track line, which is how ParseLine notices notes that come
    // too early.
    KitTrack* track_ = nullptr;
    int32_t cursorTick_ = 0;
    int velocity_ = 80;
    // Set only for och components; Group and Position test the kind before they read it.
    std::map<std::string, TemplatePlan>::const_iterator plan_;
};

std::string ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

// Reads a single text into an existing kit. Patterns are collected first, so one may be used above
// its definition. Och layers need their templates put into the kit beforehand.
void ParseNotationText(Kit& kit, const std::string& library, const std::string& sourceName,
                       const std::string& text) {
    NotationParser collector(kit, kit.patterns);
    collector.CollectPatterns(sourceName, text);
    NotationParser parser(kit, kit.patterns);
    parser.Parse(library, sourceName, text);
}

Kit ParseKitSources(const std::string& musicSourceDir) {
    namespace fs = std::filesystem;
    Kit kit;
    const fs::path root(musicSourceDir);
    // A missing folder is reported like any other error and gives an otherwise empty kit.
    if (!fs::is_directory(root)) {
        kit.errors.push_back(musicSourceDir + ": no such folder");
        return kit;
    }
    NotationParser collector(kit, kit.patterns);
    // Sorted for a reproducible build.
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().extension() == ".txt")
            files.push_back(entry.path());
    // The order also decides which definition wins when two files define the same pattern, and the
    // order of the components in the kit.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        const auto relative = fs::relative(file, root).generic_string();
        collector.CollectPatterns(relative, ReadWhole(file));
    }
    // Templates first: och layers follow their chords.
    for (const auto& file : files) {
        const auto relative = fs::relative(file, root);
        if (relative.parent_path() != "template") continue;
        const auto name = file.stem().string();
        const auto text = ReadWhole(file);
        // The unparsed text is kept beside the plan under the same name, the file's name without
        // its extension.
        kit.templateTexts[name] = text;
        kit.templates[name] = ParseTemplateText(name, text);
    }
    for (const auto& file : files) {
        const auto relative = fs::relative(file, root);
        const auto folder = relative.parent_path().generic_string();
        // Files directly in the root contribute only patterns, which the first pass has already
        // taken.
        if (folder.empty() || folder == "template") continue;  // patterns.txt, README
        if (folder.find('/') != std::string::npos) {
            kit.errors.push_back(relative.generic_string() +
                                 ": notation files sit one folder deep");
            continue;
        }
        // A new parser for each file starts with no open component, while the pattern map and the
        // error list are shared through the kit.
        NotationParser parser(kit, kit.patterns);
        parser.Parse(folder, relative.generic_string(), ReadWhole(file));
    }
    return kit;
}

}  // namespace tovi::kit
