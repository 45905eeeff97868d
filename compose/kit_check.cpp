/*
 * Checks a music kit, taken from memory or read from a folder, against rules of layout, length,
 * range and harmony, and returns the faults as lines of text. ModelFromKit and LoadMusicFolder
 * both produce the MusicModel that CheckMusic hands to a Checker. MeasurePickups has to run before
 * Run, because the melody check uses the room it measures. Faults are collected rather than
 * thrown, so one pass reports many; those found while loading come first. Songs are composed as a
 * last test when a folder is known and nothing else was found.
 */
#include "compose/kit_check.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "compose/sung_songs.h"
#include "midi/event.h"
#include "midi/midi_data.h"

namespace tovi::kit {

// CheckTemplates wants all six in each chord set, and CheckChord holds a pattern with one of these
// names to four bars instead of one.
const char* const kChordStyleNames[6] = {"cccc_i",     "cccc_o",       "amamamam_i",
                                         "amamamam_o", "m_amamamam_i", "m_amamamam_o"};

// Two-part shapes add up, so 4/3 needs 7 mora markers. An unknown shape gives -1, which CheckVocal
// reports and then skips the marker count.
int ShapeMoraCount(const std::string& shape) {
    if (shape == "4/3" || shape == "3/4") return 7;
    if (shape == "4/4") return 8;
    if (shape == "5") return 5;
    return -1;
}

namespace {

constexpr int kLargestKeyShift = 12;     // a song's key
constexpr int kLargestMelodyShift = 12;  // a phrase's melody shift, on top of the key
constexpr int kMoraMarkerRaise = 40;
constexpr int kVoiceDrop = 24;      // the voice sings two octaves below the score
constexpr int kCheckedSongKey = 4;  // sung range holds for keys -4..+4
constexpr double kLowestSungHz = 110.0;
constexpr double kHighestSungHz = 330.0;
// Channels whose programs the instrument collections provide.
const std::set<int> kAccompanimentChannels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12};
constexpr int kBassChannel = 2;
// The player stops 20 beats after the last sung note, which ends a beat
// before the bar where the outro starts: what sounds later is cut off.
constexpr int32_t kLongestOutroTicks = 19 * kTicksPerBeat;

// A trailing separator adds no empty piece: "a_" gives one token and so fails the two-token rule
// of CheckLayout. An empty text gives no tokens.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::stringstream in(text);
    std::string piece;
    while (std::getline(in, piece, separator)) pieces.push_back(piece);
    return pieces;
}

// A negative trackIndex takes in all tracks. The result is -1 when there is no note, which
// BarCount turns into one bar.
int32_t LastNoteOn(const KitComponent& c, int trackIndex = -1) {
    int32_t last = -1;
    for (const auto& t : c.tracks)
        if (trackIndex < 0 || t.index == trackIndex)
            for (const auto& n : t.notes) last = std::max(last, n.startTick);
    return last;
}

// Bars as score assembly counts them: the bar of the last note-on, plus one.
int BarCount(int32_t lastNoteOn) {
    // A note starting at tick 0 gives 1 bar, one starting exactly at kTicksPerBar gives 2. How
    // long the last note sounds has no effect.
    return lastNoteOn < 0 ? 1 : lastNoteOn / kTicksPerBar + 1;
}

// Matches the track's own index, not its place in the vector: loaded tracks start at index 1, so
// the two differ by one.
const KitTrack* FindTrack(const KitComponent& c, int index) {
    for (const auto& t : c.tracks)
        if (t.index == index) return &t;
    return nullptr;
}

// Equal temperament with key 69 at 440 Hz, after the drop of 24. A written key 69 is therefore
// sung at 440 / 4 = 110 Hz.
double SungHz(int key) {
    return 440.0 * std::pow(2.0, (key - kVoiceDrop - 69) / 12.0);
}

// True at the start and the middle of a bar. Negative ticks are refused first, since a pickup note
// half a bar before the body would also leave remainder 0.
bool OnStrongBeat(int32_t tick) {
    return tick >= 0 && tick % (kTicksPerBar / 2) == 0;
}

// Keeps references to the model and pointers to its components, so the model must stay alive and
// unchanged while a check runs.
class Checker {
  public:
    explicit Checker(const MusicModel& model) : model_(model), kit_(model.kit) {}

    std::vector<std::string> Run() {
        // Filled before the checks, because several of them find components by library name
        // through this index.
        for (const auto& c : kit_.components) byLibrary_[c.library].push_back(&c);
        CheckLayout();
        CheckTemplates();
        for (const auto& c : kit_.components) {
            // Intros, outros and och components share one check, which branches on the kind again
            // where their rules differ.
            switch (c.kind) {
                case ComponentKind::Vocal:
                    CheckVocal(c);
                    break;
                case ComponentKind::Chord:
                    CheckChord(c);
                    break;
                case ComponentKind::Drum:
                    CheckDrum(c);
                    break;
                case ComponentKind::Intro:
                case ComponentKind::Outro:
                case ComponentKind::Och:
                    CheckMultiTrack(c);
                    break;
            }
        }
        // These last three compare components with one another instead of judging one alone.
        CheckDrumLengths();
        CheckWalkUps();
        CheckCoverage();
        return errors_;
    }

  private:
    void Error(const KitComponent& c, const std::string& message) {
        errors_.push_back(c.library + "/" + c.name + ": " + message);
    }
    void Error(const std::string& message) { errors_.push_back(message); }

    void CheckLayout() {
        if (model_.drumSets.empty()) Error("no drum set (a folder drum1, drum2, ...)");
        if (model_.chordSets.empty()) Error("no chord set (a folder chord1, chord2, ...)");
        // operator[] adds an empty list for a library that has no entry, so an absent folder and
        // an empty one give the same fault.
        for (const char* library : {"vocal", "intro", "outro", "och"})
            if (byLibrary_[library].empty())
                Error(std::string("the folder ") + library + " holds no component");
        if (kit_.templates.empty()) Error("the folder template holds no template");
        for (const auto& c : kit_.components) {
            // The tokens carry meaning: the second one names a melody's part, and the first one
            // ties an intro to templates of its genre. Chord patterns are left out because they
            // may be called simply "Am".
            const bool needsTwoTokens =
                c.kind == ComponentKind::Vocal || c.kind == ComponentKind::Intro ||
                c.kind == ComponentKind::Outro || c.kind == ComponentKind::Och;
            const auto tokens = Split(c.name, '_');
            if (needsTwoTokens && tokens.size() < 2)
                Error(c, "the name needs at least two '_'-separated tokens");
            // An och component and its template are paired by their full names.
            if (c.kind == ComponentKind::Och && !kit_.templates.count(c.name))
                Error(c, "no template of the same name");
        }
        for (const auto& [name, plan] : kit_.templates)
            if (Split(name, '_').size() < 2)
                Error("template/" + name + ": the name needs at least two '_'-separated tokens");
    }

    void CheckTemplates() {
        for (const auto& [name, plan] : kit_.templates) {
            std::set<int> parts;
            for (const auto& part : plan.parts) {
                const int index = PartIndexOf(part.name);
                if (index < 0) {
                    Error("template/" + name + ": '" + part.name + "' is not a part name");
                    // An unknown part is not added to parts, so the missing part it was meant to
                    // be is reported too.
                    continue;
                }
                parts.insert(index);
                if (part.chords.empty())
                    Error("template/" + name + ": part " + part.name + " has no chord");
                for (const auto& chord : part.chords) {
                    // The chord is looked up in each set separately: one present in chord1 but
                    // absent from chord2 is a fault of chord2.
                    for (const auto& set : model_.chordSets)
                        if (!FindIn(set, chord))
                            Error("template/" + name + ": part " + part.name + " uses " + chord +
                                  ", which " + set + " lacks");
                    if (!ParseChordName(chord))
                        Error("template/" + name + ": '" + chord +
                              "' is not a chord name the check can read");
                }
            }
            // The first ten parts are required of a template; the two after them are an optional
            // pair.
            for (int i = 0; i < 10; ++i)
                if (!parts.count(i)) Error("template/" + name + ": no part " + kPartNames[i]);
            // count() on a set is 0 or 1, so the values differ exactly when one of the pair stands
            // alone.
            if (parts.count(10) != parts.count(11))
                Error("template/" + name + ": E1 and E2 come together");
        }
        for (const auto& set : model_.chordSets)
            for (const char* style : kChordStyleNames)
                if (!FindIn(set, style)) Error(set + ": no chord-style pattern " + style);
    }

    const KitComponent* FindIn(const std::string& library, const std::string& name) const {
        // find() instead of operator[], since a const method cannot add an entry. An unknown
        // library gives null, just as an unknown name does.
        auto it = byLibrary_.find(library);
        if (it == byLibrary_.end()) return nullptr;
        for (const auto* c : it->second)
            if (c->name == name) return c;
        return nullptr;
    }

    void CheckVocal(const KitComponent& c) {
        const auto tokens = Split(c.name, '_');
        const int part = tokens.size() >= 2 ? PartIndexOf(tokens[1]) : -1;
        if (part < 0) Error(c, "the second name token is not a part name");
        // LoadMusicFolder starts melodies at -1 bars and a rule line replaces that. Without a bar
        // count the length tests below have nothing to compare with, so the check ends here.
        if (c.bars < 1) {
            Error(c, "no line in rules/vocal.txt");
            return;
        }
        const int morae = ShapeMoraCount(c.shape);
        if (morae < 0) Error(c, "shape '" + c.shape + "' is none of 4/3, 3/4, 4/4, 5");
        // The rule number must exist in each drum set, since the sets are separate libraries with
        // their own patterns.
        for (const auto& set : model_.drumSets) {
            bool found = false;
            for (const auto* d : byLibrary_[set]) found = found || d->ruleNumber == c.drumRule;
            if (!found) {
                Error(c, "drum rule " + std::to_string(c.drumRule) + " names no pattern in " + set);
            }
        }
        const KitTrack* melody = FindTrack(c, 1);
        const KitTrack* markers = FindTrack(c, 2);
        if (!melody || melody->notes.empty() || !markers) {
            Error(c, "needs a melody in track 1 and mora markers in track 2");
            return;
        }
        if (morae >= 0 && static_cast<int>(markers->notes.size()) != morae)
            Error(c, std::to_string(markers->notes.size()) + " mora markers, shape " + c.shape +
                         " needs " + std::to_string(morae));
        // Placement: a two-bar melody reaching into a third bar starts a bar early.
        const int melodyBars = BarCount(LastNoteOn(c, 1));
        const int markerBars = BarCount(LastNoteOn(c, 2));
        // Example: with 2 bars in the rules and the last note in bar 3, early is 1. Bar 1 is then
        // the pickup, bars 2 and 3 are the body, and 3 - 1 matches the 2 bars. A four-bar melody
        // ending in bar 5 gets no such allowance and is reported.
        const int early = c.bars == 2 && melodyBars > 2 ? 1 : 0;
        if (melodyBars - early != c.bars)
            Error(c, "the melody's last note starts in bar " + std::to_string(melodyBars - early) +
                         ", not in its last bar " + std::to_string(c.bars));
        // Compared with melodyBars before early is taken off, because the markers lie in the same
        // bars as the melody, pickup included.
        if (markerBars != melodyBars) Error(c, "mora markers and melody end in different bars");
        // Every verse body opens with A1, and a bar before the body is no bar
        // at all: the pickup's morae would be lost and every later word sung
        // on the wrong note.
        if (part == 0 && early)
            Error(c, "opens a verse but starts a bar early: its pickup would be lost");
        // The end of the last bar counted from the start of the component, so a pickup bar adds to
        // it: 2 bars with a pickup end at 3 * kTicksPerBar.
        const int32_t endTick = (c.bars + early) * kTicksPerBar;
        // A sorted copy: the overlap test compares neighbours, and the model itself is const.
        auto notes = melody->notes;
        std::sort(notes.begin(), notes.end(),
                  [](const KitNote& a, const KitNote& b) { return a.startTick < b.startTick; });
        for (size_t i = 0; i < notes.size(); ++i) {
            const auto& n = notes[i];
            // Notes that just touch pass, as the end of one may equal the start of the next.
            if (i + 1 < notes.size() && n.startTick + n.lengthTick > notes[i + 1].startTick)
                Error(c, "melody notes overlap at tick " + std::to_string(notes[i + 1].startTick));
            // A following melody may begin inside this one's last bar, so the longest pickup in
            // the kit has to fit after the last sound here. With no early melody the room is 0 and
            // the limit is the end of the bar.
            if (n.startTick + n.lengthTick > endTick - pickupRoom_)
                Error(c, "the melody sounds past tick " + std::to_string(endTick - pickupRoom_) +
                             ", into a following pickup");
            // Key shift and melody shift can add up to 24 semitones either way, which leaves the
            // written keys 24..103.
            if (n.key - kVoiceDrop < 0 || n.key + kLargestKeyShift + kLargestMelodyShift > 127 ||
                n.key - kLargestKeyShift - kLargestMelodyShift < 0)
                Error(c, PitchName(n.key) + " leaves 0..127 under the largest transposition");
            // With 4 semitones taken off, the lowest key allowed is 73, sung at 110 Hz; with 4
            // added, the highest is 84, sung at about 329.6 Hz. The 0.01 absorbs rounding at the
            // borders.
            if (SungHz(n.key - kCheckedSongKey) < kLowestSungHz - 0.01 ||
                SungHz(n.key + kCheckedSongKey) > kHighestSungHz + 0.01)
                Error(c, PitchName(n.key) + " is sung outside 110..330 Hz for keys -4..+4");
        }
        for (const auto& m : markers->notes) {
            // Markers may reach key 87, since 87 + 40 is 127.
            if (m.key + kMoraMarkerRaise > 127 || m.key < 0)
                Error(c, "a mora marker leaves 0..127 when raised by 40");
            // The start ticks must be equal; a marker that is one tick off counts as a fault.
            const bool onNote = std::any_of(notes.begin(), notes.end(), [&](const KitNote& n) {
                return n.startTick == m.startTick;
            });
            if (!onNote)
                Error(c, "mora marker at tick " + std::to_string(m.startTick) +
                             " starts no melody note");
        }
        // A name without a valid part was reported above, and no chords can be chosen for it.
        if (part < 0) return;
        // Against the chords of every template part it may sing.
        for (const auto& [name, plan] : kit_.templates) {
            for (const auto& p : plan.parts) {
                if (PartIndexOf(p.name) != part) continue;
                // A part lists one chord per bar, so its chord count must equal the melody's bars.
                // After a mismatch the search goes on with the next part.
                if (static_cast<int>(p.chords.size()) != c.bars) {
                    Error(c, std::to_string(c.bars) + " bars, but part " + p.name + " of " + name +
                                 " has " + std::to_string(p.chords.size()));
                    continue;
                }
                for (const auto& n : notes) {
                    // Counts from the start of the body. With a pickup, a note at the start of bar
                    // 2 gets tick 0 and the first chord, while pickup notes turn negative and are
                    // passed over by OnStrongBeat.
                    const int32_t bodyTick = n.startTick - early * kTicksPerBar;
                    if (!OnStrongBeat(bodyTick)) continue;
                    const auto tones = ParseChordName(p.chords[bodyTick / kTicksPerBar]);
                    // Being in the chord or in the scale is enough: G# is outside the scale but
                    // fits E7. Chords that cannot be read are skipped, as CheckTemplates reports
                    // them.
                    if (tones && !tones->Contains(n.key) && !InKitScale(n.key))
                        Error(c, PitchName(n.key) + " on a strong beat of bar " +
                                     std::to_string(bodyTick / kTicksPerBar + 1) +
                                     " is neither in " + p.chords[bodyTick / kTicksPerBar] + " (" +
                                     name + ") nor in the scale");
                }
            }
        }
    }

    void CheckTransposable(const KitComponent& c) {
        for (const auto& t : c.tracks)
            for (const auto& n : t.notes)
                if (n.channel != 9 &&
                    (n.key - kLargestKeyShift < 0 || n.key + kLargestKeyShift > 127)) {
                    Error(c, PitchName(n.key) + " leaves 0..127 under a key shift of 12");
                    // Returns after the first such note, so a component gives one line for this
                    // rule.
                    return;
                }
    }

    void CheckChord(const KitComponent& c) {
        CheckTransposable(c);
        if (!FindTrack(c, 1) || FindTrack(c, 1)->notes.empty()) {
            Error(c, "needs its notes in track 1");
            return;
        }
        // The lambda compares the characters of the names, not their addresses, as c.name is a
        // std::string.
        const bool style =
            std::find_if(std::begin(kChordStyleNames), std::end(kChordStyleNames),
                         [&](const char* s) { return c.name == s; }) != std::end(kChordStyleNames);
        const int bars = BarCount(LastNoteOn(c, 1));
        // A chord-style pattern runs over four bars, a pattern named after a chord over one.
        const int expected = style ? 4 : 1;
        if (bars != expected)
            Error(c, "its last note starts in bar " + std::to_string(bars) +
                         ", not in its last bar " + std::to_string(expected));
        for (const auto& n : FindTrack(c, 1)->notes) {
            // A note may end exactly on the last bar line. Each note that passes it is listed,
            // whereas the channel test below stops at the first fault.
            if (n.startTick + n.lengthTick > expected * kTicksPerBar)
                Error(c, "a note sounds past its last bar");
            if (n.channel != 1) {
                Error(c, "chord notes belong on channel 1");
                break;
            }
        }
        // The style names start with small letters and do not parse as chords, so the tone test
        // applies to patterns named after a chord. Notes off the strong beats are free.
        if (auto tones = ParseChordName(c.name))
            for (const auto& n : FindTrack(c, 1)->notes)
                if (OnStrongBeat(n.startTick) && !tones->Contains(n.key)) {
                    Error(c, PitchName(n.key) + " on a strong beat is not a tone of " + c.name);
                    break;
                }
    }

    void CheckDrum(const KitComponent& c) {
        if (!FindTrack(c, 1) || FindTrack(c, 1)->notes.empty()) {
            Error(c, "needs its notes in track 1");
            return;
        }
        for (const auto& n : FindTrack(c, 1)->notes)
            if (n.channel != 9) {
                Error(c, "drum notes belong on channel 9");
                break;
            }
    }

    // A drum pattern plays for the bars of the melody that names it, so its
    // last note must fall in that many bars' last bar.
    void CheckDrumLengths() {
        // Several melodies can share a rule, so a rule collects a set of lengths. If melodies of 2
        // and 4 bars both name rule 3, its pattern cannot satisfy both and one of the lengths is
        // reported.
        std::map<int, std::set<int>> barsOfRule;
        for (const auto& c : kit_.components)
            if (c.kind == ComponentKind::Vocal && c.bars > 0) barsOfRule[c.drumRule].insert(c.bars);
        for (const auto& set : model_.drumSets)
            for (const auto* d : byLibrary_[set]) {
                auto it = barsOfRule.find(d->ruleNumber);
                // A pattern that no melody names has no length to keep, and numbers below zero are
                // passed over as well.
                if (it == barsOfRule.end() || d->ruleNumber < 0) continue;
                const int bars = BarCount(LastNoteOn(*d, 1));
                for (int wanted : it->second)
                    if (bars != wanted)
                        Error(*d, "melodies of " + std::to_string(wanted) + " bars use rule " +
                                      std::to_string(d->ruleNumber) +
                                      ", but its last note starts in bar " + std::to_string(bars));
            }
    }

    void CheckMultiTrack(const KitComponent& c) {
        CheckTransposable(c);
        // Looks at all tracks together, so the longest one decides the length.
        const int32_t last = LastNoteOn(c);
        if (last < 0) {
            Error(c, "has no notes");
            return;
        }
        // A set, so a channel is reported once however many notes it holds; channel 10, for
        // example, is not among the known ones.
        std::set<int> silentChannels;
        for (const auto& t : c.tracks)
            for (const auto& n : t.notes)
                if (!kAccompanimentChannels.count(n.channel)) silentChannels.insert(n.channel);
        for (int channel : silentChannels)
            Error(c, "channel " + std::to_string(channel) + " has no instrument collection");
        if (c.kind == ComponentKind::Intro) {
            // The length test looks at where the last note starts; the loop after it looks at
            // where notes end, so a long note in bar 4 is caught too.
            if (BarCount(last) != 4)
                Error(c, "an intro lasts exactly 4 bars; its last note starts in bar " +
                             std::to_string(BarCount(last)));
            for (const auto& t : c.tracks)
                for (const auto& n : t.notes)
                    if (n.startTick + n.lengthTick > 4 * kTicksPerBar) {
                        Error(c, "a note sounds past the intro's 4 bars");
                        return;
                    }
        }
        if (c.kind == ComponentKind::Outro) {
            // Ticks count from the outro's own start, and it is the end of a note that must not
            // pass the limit.
            for (const auto& t : c.tracks)
                for (const auto& n : t.notes)
                    if (n.startTick + n.lengthTick > kLongestOutroTicks) {
                        Error(c,
                              "a note sounds past beat 19 of the outro, after the player has "
                              "stopped");
                        return;
                    }
        }
        if (c.kind != ComponentKind::Och) return;
        auto plan = kit_.templates.find(c.name);
        // Silent here, because CheckLayout already reports an och component without a template.
        if (plan == kit_.templates.end()) return;
        // One chord name per bar over the whole body, so its size is also the length the component
        // must have.
        const auto bars = plan->second.BarChords();
        if (BarCount(last) != static_cast<int>(bars.size()))
            Error(c, "its last note starts in bar " + std::to_string(BarCount(last)) +
                         ", not in its template's last bar " + std::to_string(bars.size()));
        for (const auto& t : c.tracks)
            for (const auto& n : t.notes) {
                // Other channels are not held to the chord, and the bass may use passing notes
                // between strong beats.
                if (n.channel != kBassChannel || !OnStrongBeat(n.startTick)) continue;
                const size_t bar = n.startTick / kTicksPerBar;
                // A note beyond the plan has already been reported by the length test above.
                if (bar >= bars.size()) continue;
                auto tones = ParseChordName(bars[bar]);
                if (tones && !tones->Contains(n.key)) {
                    Error(c, "bass " + PitchName(n.key) + " in bar " + std::to_string(bar + 1) +
                                 " is not in " + bars[bar]);
                    return;
                }
            }
    }

    // A bass bar that moves on its last beat walks into the next bar: the
    // last note lies a semitone under or over the next root, or on that
    // root's fifth, never a tritone away from where the singer enters. After
    // an intro comes a verse body; after a body the next intro or the outro.
    void CheckWalkUps() {
        // An intro opens the verses of its genre's templates (the first name
        // token: a minor intro a minor verse), or of every template when its
        // genre has none.
        std::map<std::string, std::set<int>> verseRootsOf;
        // everyVerseRoot serves intros whose genre has no template. afterBody holds the pitch
        // classes on which the bass of an intro or outro begins.
        std::set<int> everyVerseRoot, afterBody;
        for (const auto& [name, plan] : kit_.templates) {
            const auto bars = plan.BarChords();
            // The verse root is that of the template's first bar; an empty plan or an unreadable
            // chord adds none.
            if (auto tones = bars.empty() ? std::nullopt : ParseChordName(bars.front())) {
                verseRootsOf[Split(name, '_').front()].insert(tones->rootClass);
                everyVerseRoot.insert(tones->rootClass);
            }
        }
        // Bass notes may be spread over several tracks, so they are gathered and sorted; the code
        // below relies on front() and back() being the earliest and the latest.
        auto bassOf = [](const KitComponent& c) {
            std::vector<KitNote> bass;
            for (const auto& t : c.tracks)
                for (const auto& n : t.notes)
                    if (n.channel == kBassChannel) bass.push_back(n);
            std::sort(bass.begin(), bass.end(),
                      [](const KitNote& a, const KitNote& b) { return a.startTick < b.startTick; });
            return bass;
        };
        // Both kinds go into one set, since either may follow a body.
        for (const auto& c : kit_.components)
            if (c.kind == ComponentKind::Intro || c.kind == ComponentKind::Outro)
                if (auto bass = bassOf(c); !bass.empty()) afterBody.insert(bass.front().key % 12);
        for (const auto& c : kit_.components) {
            if (c.kind != ComponentKind::Intro && c.kind != ComponentKind::Outro &&
                c.kind != ComponentKind::Och)
                continue;
            const auto bass = bassOf(c);
            if (bass.empty()) continue;
            // Stays empty for intros and outros; the next root is then looked for in the
            // component's own bass notes.
            std::vector<std::string> plan;
            if (c.kind == ComponentKind::Och && kit_.templates.count(c.name))
                plan = kit_.templates.at(c.name).BarChords();
            const int bars = BarCount(bass.back().startTick);
            for (int bar = 0; bar < bars; ++bar) {
                const KitNote* last = nullptr;
                int inBar = 0;
                // The notes are in order of time, so last ends up on the final bass note of the
                // bar.
                for (const auto& n : bass)
                    if (n.startTick / kTicksPerBar == bar) {
                        last = &n;
                        ++inBar;
                    }
                // A bar with a single bass note, or whose last one starts before the fourth beat,
                // does not walk and is skipped.
                if (inBar < 2 || last->startTick % kTicksPerBar < 3 * kTicksPerBeat) continue;
                std::set<int> next;
                // Inside a body the template names the next chord. If that chord cannot be read,
                // next stays empty and nothing is tested for this bar.
                if (!plan.empty() && bar + 1 < static_cast<int>(plan.size())) {
                    if (auto tones = ParseChordName(plan[static_cast<size_t>(bar) + 1]))
                        next.insert(tones->rootClass);
                } else if (c.kind == ComponentKind::Och) {
                    // After the final bar of the plan, or without a plan, the bass leads out of
                    // the body.
                    next = afterBody;
                } else {
                    // A bass note exactly on the next bar line is the target. An intro without one
                    // leads into the verse; an outro without one has no target and passes.
                    for (const auto& n : bass)
                        if (n.startTick == (bar + 1) * kTicksPerBar) next.insert(n.key % 12);
                    if (next.empty() && c.kind == ComponentKind::Intro) {
                        auto genre = verseRootsOf.find(Split(c.name, '_').front());
                        next = genre != verseRootsOf.end() ? genre->second : everyVerseRoot;
                    }
                }
                // The walk has to suit each possible target, because any of these roots may come
                // next.
                for (int root : next) {
                    // The distance above the root, modulo 12. Into C, key 47 (B) gives 11 and 43
                    // (G) gives 7, which both pass; 42 (F#) gives 6 and is reported. A step of 0
                    // repeats the root.
                    const int step = ((last->key - root) % 12 + 12) % 12;
                    if (step == 0 || step == 1 || step == 11 || step == 7) continue;
                    static const char* const kClass[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                                         "F#", "G",  "G#", "A",  "A#", "B"};
                    Error(c, "the bass walks from " + PitchName(last->key) + " at the end of bar " +
                                 std::to_string(bar + 1) + " into " + kClass[root] +
                                 ", neither a semitone from it nor its fifth");
                }
            }
        }
    }

    // Every part a template has can be sung in every shape.
    void CheckCoverage() {
        // Parts that no template uses need no melody, so the list comes from the templates rather
        // than from kPartNames.
        std::set<int> partsUsed;
        for (const auto& [name, plan] : kit_.templates)
            for (const auto& p : plan.parts)
                if (PartIndexOf(p.name) >= 0) partsUsed.insert(PartIndexOf(p.name));
        for (int part : partsUsed)
            for (const char* shape : {"4/3", "3/4", "4/4", "5"}) {
                bool found = false;
                for (const auto& c : kit_.components) {
                    const auto tokens = Split(c.name, '_');
                    // Drum rule and length play no role here: one melody with the right part and
                    // shape is enough.
                    found = found || (c.kind == ComponentKind::Vocal && tokens.size() >= 2 &&
                                      PartIndexOf(tokens[1]) == part && c.shape == shape);
                }
                if (!found)
                    Error(std::string("vocal: no melody for part ") + kPartNames[part] +
                          " in shape " + shape);
            }
    }

    const MusicModel& model_;
    const Kit& kit_;
    // Points into kit_.components, which owns the objects.
    std::map<std::string, std::vector<const KitComponent*>> byLibrary_;
    // Ticks at the end of a melody that must stay silent; 0 until MeasurePickups has run.
    int32_t pickupRoom_ = 0;
    std::vector<std::string> errors_;

  public:
    // Takes the longest pickup of the kit. If the earliest note starts one beat before bar 2,
    // kTicksPerBar - first is one beat, and that much is kept free at the end of each melody.
    void MeasurePickups() {
        for (const auto& c : kit_.components) {
            // Has to agree with early in CheckVocal: both treat a two-bar melody reaching into a
            // third bar as the one case of a pickup.
            if (c.kind != ComponentKind::Vocal || c.bars != 2) continue;
            if (BarCount(LastNoteOn(c, 1)) <= 2) continue;
            // Starting from a full bar means that a melody with nothing in its first bar asks for
            // no room. All tracks count, the markers as well as the melody.
            int32_t first = kTicksPerBar;
            for (const auto& t : c.tracks)
                for (const auto& n : t.notes) first = std::min(first, n.startTick);
            pickupRoom_ = std::max(pickupRoom_, kTicksPerBar - first);
        }
    }
};

}  // namespace

MusicModel ModelFromKit(const Kit& kit) {
    MusicModel model;
    model.kit.templates = kit.templates;
    model.kit.templateTexts = kit.templateTexts;
    // Sets drop duplicates and sort by text, so drum10 comes before drum2.
    std::set<std::string> drums, chords;
    // Taken by value, because the ticks are changed below while the caller's kit stays as it was.
    for (auto c : kit.components) {
        // Moving the notes up by one bar puts the pickup in bar 1 and the body from bar 2 on, the
        // layout CheckVocal expects. Resetting pickupTick marks the shift as done.
        if (c.pickupTick > 0) {
            for (auto& t : c.tracks)
                for (auto& n : t.notes) n.startTick += kTicksPerBar;
            c.pickupTick = 0;
        }
        if (c.kind == ComponentKind::Drum) drums.insert(c.library);
        if (c.kind == ComponentKind::Chord) chords.insert(c.library);
        model.kit.components.push_back(std::move(c));
    }
    model.drumSets.assign(drums.begin(), drums.end());
    model.chordSets.assign(chords.begin(), chords.end());
    return model;
}

std::vector<std::string> CheckMusic(const MusicModel& model) {
    Checker checker(model);
    checker.MeasurePickups();
    auto errors = checker.Run();
    // Faults from loading come first, since they can explain some of the rule faults after them.
    std::vector<std::string> all = model.kit.errors;
    all.insert(all.end(), errors.begin(), errors.end());
    // A model built by ModelFromKit is given no folder there, so this test is for kits read from
    // disk.
    if (!model.folder.empty() && all.empty()) {
        // Only a sound kit composes; the rules above name a broken one better.
        auto sung = CheckComposedSongs(model.folder);
        all.insert(all.end(), sung.begin(), sung.end());
    }
    return all;
}

namespace {

std::vector<KitTrack> ReadNoteTracks(const CMIDIData& data, std::string& problem) {
    std::vector<KitTrack> tracks;
    // Track 0 is left out, and the others keep their MIDI index, so FindTrack(c, 1) means the same
    // track as in the file.
    for (int index = 1; index < data.GetTrackCount(); ++index) {
        KitTrack track;
        track.index = index;
        // Notes still sounding, by channel and key. They are held as positions because push_back
        // may move the notes and would leave pointers dangling.
        std::map<std::pair<int, int>, std::vector<size_t>> open;
        const CMIDITrack* source = data.GetTrack(static_cast<uint32_t>(index));
        for (int i = 0; i < source->GetEventCount(); ++i) {
            const CEvent* event = source->GetEvent(i);
            // MIDI treats a note-on with velocity 0 as a release, so it falls through to the code
            // for note-offs.
            if (const auto* on = dynamic_cast<const CNoteOn*>(event); on && on->GetVelocity() > 0) {
                KitNote note;
                note.startTick = on->GetTime();
                note.key = on->GetKey();
                note.velocity = on->GetVelocity();
                note.channel = on->GetChannel();
                // The size before push_back is the position the note is about to take.
                open[{note.channel, note.key}].push_back(track.notes.size());
                track.notes.push_back(note);
                continue;
            }
            const auto* message = dynamic_cast<const CMIDIMessage*>(event);
            const bool off =
                dynamic_cast<const CNoteOff*>(event) || dynamic_cast<const CNoteOn*>(event);
            if (!message || !off) continue;
            auto& waiting = open[{message->GetChannel(), message->GetData1()}];
            // A release with no matching start is ignored.
            if (waiting.empty()) continue;
            // The oldest open note ends first. If the same key starts at ticks 0 and 10 and is
            // released at 20 and 30, both notes are 20 ticks long.
            auto& note = track.notes[waiting.front()];
            note.lengthTick = message->GetTime() - note.startTick;
            waiting.erase(waiting.begin());
        }
        // Whatever still waits here has no length. problem holds one message, so with several such
        // tracks the last one is named.
        for (const auto& [key, waiting] : open)
            if (!waiting.empty())
                problem = "a note is never released in track " + std::to_string(index);
        if (!track.notes.empty()) track.channel = track.notes.front().channel;
        // Tracks without notes are kept too, so a checker can tell an empty track from an absent
        // one.
        tracks.push_back(std::move(track));
    }
    return tracks;
}

std::string ReadText(const std::filesystem::path& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    // ok tells whether the file could be opened; the text is empty both for an unopened file and
    // for an empty one.
    ok = static_cast<bool>(in);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::vector<std::string>> RuleLines(const std::string& text) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The text is read in binary mode, so the carriage return of a CRLF line end is still
        // there and would stick to the last token.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A '#' makes a comment in the first column only; after a blank it is an ordinary token.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::vector<std::string> tokens;
        std::string token;
        while (words >> token) tokens.push_back(token);
        if (!tokens.empty()) lines.push_back(tokens);
    }
    return lines;
}

// Rule files may name a component with its folder and extension: "vocal/x_A1.mi_" becomes "x_A1",
// the form that KitComponent::name has.
std::string BareName(const std::string& token) {
    std::string name = std::filesystem::path(token).filename().string();
    if (name.size() > 4 && name.substr(name.size() - 4) == ".mi_") name.resize(name.size() - 4);
    return name;
}

}  // namespace

// Faults go into kit.errors and loading continues, so the caller gets whatever could be read. A
// folder that does not exist is the one case that returns early.
MusicModel LoadMusicFolder(const std::string& folder) {
    namespace fs = std::filesystem;
    MusicModel model;
    Kit& kit = model.kit;
    fs::path root(folder);
    // Accepts the music folder itself or the folder that contains it.
    if (fs::is_directory(root / "music")) root /= "music";
    if (!fs::is_directory(root)) {
        kit.errors.push_back(folder + ": no music folder");
        return model;
    }
    model.folder = root.string();
    // regex_match needs the whole name to fit: "drum1" is a set, while "drum" and "drum1old" are
    // reported as folders the player does not read.
    static const std::regex kSetFolder("(drum|chord)([0-9]+)");
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.is_directory()) folders.push_back(entry.path());
    // directory_iterator gives no fixed order; sorting keeps the sets and the messages the same
    // from run to run.
    std::sort(folders.begin(), folders.end());
    for (const char* required : {"vocal", "intro", "outro", "template", "och", "rules"})
        if (!fs::is_directory(root / required))
            kit.errors.push_back(std::string("no folder ") + required);
    for (const auto& dir : folders) {
        const std::string name = dir.filename().string();
        std::smatch match;
        // Set by each branch that goes on to read components; the template branch and the last one
        // leave with continue.
        ComponentKind kind;
        if (std::regex_match(name, match, kSetFolder)) {
            kind = match[1] == "drum" ? ComponentKind::Drum : ComponentKind::Chord;
            (kind == ComponentKind::Drum ? model.drumSets : model.chordSets).push_back(name);
        } else if (name == "vocal") {
            kind = ComponentKind::Vocal;
        } else if (name == "intro") {
            kind = ComponentKind::Intro;
        } else if (name == "outro") {
            kind = ComponentKind::Outro;
        } else if (name == "och") {
            kind = ComponentKind::Och;
        } else if (name == "template") {
            std::vector<fs::path> files;
            for (const auto& f : fs::directory_iterator(dir))
                if (f.path().extension() == ".txt") files.push_back(f.path());
            std::sort(files.begin(), files.end());
            for (const auto& f : files) {
                bool ok = false;
                const auto text = ReadText(f, ok);
                if (!ok)
                    kit.errors.push_back("template/" + f.filename().string() + ": cannot be read");
                // The raw text and the parsed plan share the file's stem as key, the same name an
                // och component is matched by.
                kit.templateTexts[f.stem().string()] = text;
                kit.templates[f.stem().string()] = ParseTemplateText(f.stem().string(), text);
            }
            continue;
        } else {
            // The rules folder is passed over here because its files refer to components and are
            // read once those are loaded.
            if (name != "rules") kit.errors.push_back(name + ": a folder the player does not read");
            continue;
        }
        std::vector<fs::path> files;
        for (const auto& f : fs::directory_iterator(dir)) {
            if (f.path().extension() == ".mi_")
                files.push_back(f.path());
            else
                kit.errors.push_back(name + "/" + f.path().filename().string() +
                                     ": not a .mi_ component file");
        }
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            KitComponent c;
            c.kind = kind;
            c.library = name;
            c.name = f.stem().string();
            // -1 marks a melody that no line of vocal.txt has described yet; CheckVocal reports
            // those that keep it.
            c.bars = kind == ComponentKind::Vocal ? -1 : 0;
            c.source = name + "/" + f.filename().string();
            CToviMIDIData data;
            // A file that fails is left out of the kit, so a rule line naming it will be reported
            // as well.
            if (!data.LoadFile(f.string())) {
                kit.errors.push_back(c.source +
                                     ": not a scrambled MIDI file: " + data.GetLastError());
                continue;
            }
            std::string problem;
            c.tracks = ReadNoteTracks(data, problem);
            if (!problem.empty()) kit.errors.push_back(c.source + ": " + problem);
            kit.components.push_back(std::move(c));
        }
    }
    // Rule files: numbers for drums and chords, the vocal fields.
    for (const auto& [file, kind] : {std::pair{"drum.txt", ComponentKind::Drum},
                                     std::pair{"chord.txt", ComponentKind::Chord}}) {
        // Needs the components in place: a rule line adds its number to those already loaded.
        bool ok = false;
        const auto text = ReadText(root / "rules" / file, ok);
        if (!ok) {
            kit.errors.push_back(std::string("rules/") + file + ": missing");
            continue;
        }
        for (const auto& tokens : RuleLines(text)) {
            if (tokens.size() < 2) continue;
            const int number = std::atoi(tokens[0].c_str());
            const std::string target = BareName(tokens[1]);
            bool found = false;
            // No break after a match: a pattern of the same name in drum1 and drum2 gets its
            // number from the one line.
            for (auto& c : kit.components)
                if (c.kind == kind && c.name == target) {
                    c.ruleNumber = number;
                    found = true;
                }
            if (!found)
                kit.errors.push_back(std::string("rules/") + file + ": " + target +
                                     " names no component");
        }
    }
    bool ok = false;
    const auto vocalText = ReadText(root / "rules" / "vocal.txt", ok);
    if (!ok) kit.errors.push_back("rules/vocal.txt: missing");
    for (const auto& tokens : RuleLines(vocalText)) {
        if (tokens.size() < 2) continue;
        const std::string target = BareName(tokens[0]);
        // The first match is enough, since melodies come from a single folder where names cannot
        // repeat.
        auto it =
            std::find_if(kit.components.begin(), kit.components.end(), [&](const KitComponent& c) {
                return c.kind == ComponentKind::Vocal && c.name == target;
            });
        if (it == kit.components.end()) {
            kit.errors.push_back("rules/vocal.txt: " + target + " names no component");
            continue;
        }
        // After this fault the melody keeps its -1 bars, so CheckVocal adds a line about it too.
        if (tokens.size() < 5) {
            kit.errors.push_back("rules/vocal.txt: the line for " + target +
                                 " needs 5 tokens (the vocal library would not load)");
            continue;
        }
        // A line reads name, bars, shape, drum rule, grouping and an optional sixth token, as in
        // "x_A1 2 4/3 5 g". atoi gives 0 for a word without digits, and 0 bars fail CheckVocal.
        it->bars = std::atoi(tokens[1].c_str());
        it->shape = tokens[2];
        it->drumRule = std::atoi(tokens[3].c_str());
        it->grouping = tokens[4];
        if (tokens.size() > 5) it->extra = tokens[5];
    }
    return model;
}

}  // namespace tovi::kit
