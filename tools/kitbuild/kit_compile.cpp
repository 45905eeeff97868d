/*
 * Checks a parsed kit and turns it into a music folder on disk. ValidateKit looks at the kit in
 * memory only, and WriteMusicFolder does not call it, so a caller has to run it first. Writing
 * fills a staging folder beside the target: one MIDI file per component from BuildComponentMIDI,
 * then the template texts, then the rule files from the three text functions. Songs composed from
 * that staging folder must keep their morae before two renames put it in place. Errors travel as
 * text, and an empty result means success.
 */
#include "tools/kitbuild/kit_compile.h"
#include "compose/sung_songs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "compose/kit_check.h"
#include "midi/event.h"
#include "midi/meta_events.h"

namespace tovi::kit {

namespace {

// One end of a note, at its shifted tick. The pointer borrows from the KitTrack being built, so
// these events must not outlive it.
struct TimedEvent {
    int32_t tick;
    bool noteOn;
    const KitNote* note;
};

// Splits each note into an on and an off, sorts them by time and appends them in that order. A
// note at tick 480 with length 240 and an offset of 1920 gives an on at 2400 and an off at 2640.
CMIDITrack* BuildNoteTrack(const KitTrack& track, int32_t offsetTick) {
    std::vector<TimedEvent> events;
    for (const auto& note : track.notes) {
        events.push_back({note.startTick + offsetTick, true, &note});
        events.push_back({note.startTick + note.lengthTick + offsetTick, false, &note});
    }
    // Note-offs before note-ons at the same tick, so that a repeated key is
    // released before it sounds again.
    std::stable_sort(events.begin(), events.end(), [](const TimedEvent& a, const TimedEvent& b) {
        if (a.tick != b.tick) return a.tick < b.tick;
        // Two ons or two offs at one tick compare as equal, and the stable sort then keeps them in
        // the order of the notation.
        return !a.noteOn && b.noteOn;
    });
    auto* result = new CMIDITrack;
    for (const auto& e : events) {
        const auto channel = static_cast<uint8_t>(e.note->channel);
        const auto key = static_cast<uint8_t>(e.note->key);
        if (e.noteOn)
            result->AddEvent(
                new CNoteOn(e.tick, channel, key, static_cast<uint8_t>(e.note->velocity)));
        else
            result->AddEvent(new CNoteOff(e.tick, channel, key, 0));
    }
    return result;
}

// Gathers the patterns of one kind in a map by name, so a pattern that several sets define gives
// one line. Should their numbers differ, the last one read wins, which is why ValidateKit reports
// that case. A second sort orders the lines by number, then name: b=1 and a=2 come out as "1 b",
// "2 a". Components with a negative number are left out.
std::string RuleLines(const Kit& kit, ComponentKind kind, const char* heading) {
    std::map<std::string, int> numbers;
    for (const auto& c : kit.components)
        if (c.kind == kind && c.ruleNumber >= 0) numbers[c.name] = c.ruleNumber;
    std::vector<std::pair<int, std::string>> lines;
    for (const auto& [name, number] : numbers) lines.emplace_back(number, name);
    std::sort(lines.begin(), lines.end());
    std::string text = std::string("# ") + heading + "\n";
    for (const auto& [number, name] : lines) text += std::to_string(number) + " " + name + "\n";
    return text;
}

// The stream is closed before it is tested, because buffered text may fail only when it is
// flushed. A file that could not be opened shows up in the same test.
bool WriteText(const std::filesystem::path& path, const std::string& text, std::string& error) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) error = "cannot write " + path.string();
    return static_cast<bool>(out);
}

}  // namespace

std::unique_ptr<CMIDIData> BuildComponentMIDI(const KitComponent& component) {
    auto data = std::make_unique<CMIDIData>(1, 480);
    auto* conductor = new CMIDITrack;
    conductor->AddEvent(new CTrackName(0, std::string_view(component.name)));
    conductor->AddEvent(new CSetTempo(0, 750000));  // 80 quarter notes a minute, for listening
    // The MIDI format stores the denominator as a power of two, so the 2 means quarter notes.
    conductor->AddEvent(MakeTimeSignature(0, 4, 2));
    data->AddTrack(conductor);
    int lastIndex = 0;
    for (const auto& t : component.tracks) lastIndex = std::max(lastIndex, t.index);
    // The whole component moves by one full bar, not by the pickup's length, so its notes keep
    // their place within the bar.
    const int32_t offset = component.pickupTick > 0 ? kTicksPerBar : 0;
    // Starts at 1 because the conductor is already track 0. A missing index gets an empty track,
    // so that later tracks keep their numbers: indexes 1 and 3 give conductor, notes, empty,
    // notes.
    for (int index = 1; index <= lastIndex; ++index) {
        auto found = std::find_if(component.tracks.begin(), component.tracks.end(),
                                  [&](const KitTrack& t) { return t.index == index; });
        data->AddTrack(found == component.tracks.end() ? new CMIDITrack
                                                       : BuildNoteTrack(*found, offset));
    }
    return data;
}

std::string DrumRulesText(const Kit& kit) {
    return RuleLines(kit, ComponentKind::Drum,
                     "drum patterns by rule number (vocal rules name them)");
}

std::string ChordRulesText(const Kit& kit) {
    return RuleLines(kit, ComponentKind::Chord, "chord patterns by rule number");
}

// Sorts pointers into the kit instead of copies, by name, so the order of the sources does not
// show in the file. An empty extra adds no trailing blank.
std::string VocalRulesText(const Kit& kit) {
    std::string text = "# name bars shape drum-rule note-grouping [extra]\n";
    std::vector<const KitComponent*> vocals;
    for (const auto& c : kit.components)
        if (c.kind == ComponentKind::Vocal) vocals.push_back(&c);
    std::sort(vocals.begin(), vocals.end(),
              [](const KitComponent* a, const KitComponent* b) { return a->name < b->name; });
    for (const auto* c : vocals) {
        text += c->name + " " + std::to_string(c->bars) + " " + c->shape + " " +
                std::to_string(c->drumRule) + " " + c->grouping;
        if (!c->extra.empty()) text += " " + c->extra;
        text += "\n";
    }
    return text;
}

// Collects errors instead of stopping at the first, so one run shows them together.
std::vector<std::string> ValidateKit(const Kit& kit) {
    std::vector<std::string> errors;
    std::map<std::string, int> ruleOfName;
    for (const auto& c : kit.components) {
        if (c.kind == ComponentKind::Drum || c.kind == ComponentKind::Chord) {
            if (c.ruleNumber < 0) {
                errors.push_back(c.source + ": " + c.name + " needs rule=N");
            } else {
                // The rule file is shared by every set, so a name keeps one number.
                const std::string key = std::string(KindName(c.kind)) + ":" + c.name;
                // emplace keeps the first number seen, and later ones are compared with it. The
                // kind is part of the key, so a drum and a chord pattern may share a name with
                // different numbers.
                auto [it, fresh] = ruleOfName.emplace(key, c.ruleNumber);
                if (!fresh && it->second != c.ruleNumber)
                    errors.push_back(c.source + ": " + c.name + " has rule " +
                                     std::to_string(c.ruleNumber) + " here and " +
                                     std::to_string(it->second) + " in another set");
            }
        }
        // The declared length against the notes.
        if (c.kind != ComponentKind::Vocal && c.kind != ComponentKind::Och) {
            // -1 stands for no notes. Bars are counted from where the last note starts, not where
            // it ends, so a note held over the bar line adds none: a last start one tick before
            // the third bar gives 1 + 1 = 2 bars.
            int32_t last = -1;
            for (const auto& t : c.tracks)
                for (const auto& n : t.notes) last = std::max(last, n.startTick);
            if (last < 0)
                errors.push_back(c.source + ": " + c.name + " has no notes");
            else if (last / kTicksPerBar + 1 != c.bars)
                errors.push_back(c.source + ": " + c.name + " declares " + std::to_string(c.bars) +
                                 " bars but its last note starts in bar " +
                                 std::to_string(last / kTicksPerBar + 1));
        }
    }
    std::set<std::string> seen;
    // Library and name together make the file's path, so a second component with the same pair
    // would overwrite the first one's file.
    for (const auto& c : kit.components)
        if (!seen.insert(c.library + "/" + c.name).second)
            errors.push_back(c.source + ": " + c.library + "/" + c.name + " is defined twice");
    auto model = ModelFromKit(kit);
    for (auto& e : CheckMusic(model)) errors.push_back(e);
    return errors;
}

// Until the swap at the end, a failure leaves the target untouched. An early return can leave the
// staging folder behind, and the next run removes it before it starts.
std::string WriteMusicFolder(const Kit& kit, const std::string& musicDir) {
    namespace fs = std::filesystem;
    const fs::path target(musicDir);
    // Staging sits beside the target so that the final step can be a plain rename, which does not
    // work across file systems.
    const fs::path staging = target.string() + ".new";
    std::error_code ec;
    fs::remove_all(staging, ec);
    fs::create_directories(staging / "rules", ec);
    fs::create_directories(staging / "template", ec);
    for (const char* folder : {"vocal", "intro", "outro", "och"})
        fs::create_directories(staging / folder, ec);
    if (ec) return "cannot create " + staging.string() + ": " + ec.message();
    std::string error;
    for (const auto& c : kit.components) {
        fs::create_directories(staging / c.library, ec);
        auto data = BuildComponentMIDI(c);
        const auto path = (staging / c.library / (c.name + ".mi_")).string();
        if (!SaveScrambledMIDIFile(*data, path, &error)) return path + ": " + error;
    }
    for (const auto& [name, text] : kit.templateTexts)
        if (!WriteText(staging / "template" / (name + ".txt"), text, error)) return error;
    if (!WriteText(staging / "rules" / "drum.txt", DrumRulesText(kit), error) ||
        !WriteText(staging / "rules" / "chord.txt", ChordRulesText(kit), error) ||
        !WriteText(staging / "rules" / "vocal.txt", VocalRulesText(kit), error))
        return error;
    // Songs are sung from the files as written; a kit that drops a mora
    // never replaces the one in place.
    const auto unsung = CheckComposedSongs(staging.string());
    // The lines are joined into one reason for the caller, with a newline between them and none at
    // the end.
    if (!unsung.empty()) {
        fs::remove_all(staging, ec);
        std::string all;
        for (const auto& e : unsung) all += (all.empty() ? "" : "\n") + e;
        return all;
    }
    // A folder cannot be renamed onto one that still has content, so the previous one steps aside
    // first. If the second rename fails, the previous folder remains under ".old" and the new one
    // under ".new".
    const fs::path old = target.string() + ".old";
    fs::remove_all(old, ec);
    if (fs::exists(target)) {
        fs::rename(target, old, ec);
        if (ec) return "cannot move " + target.string() + " aside: " + ec.message();
    }
    fs::rename(staging, target, ec);
    if (ec) return "cannot put " + target.string() + " in place: " + ec.message();
    // The new folder is already in place here, so a failure to delete the old one is not reported.
    fs::remove_all(old, ec);
    return {};
}

}  // namespace tovi::kit
