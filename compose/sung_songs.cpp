/*
 * Builds the scores of a song record and measures what is heard in them: whether the morae get
 * their notes, how often counter-lines sound over the voice, and how the bass leads into a new
 * bar. The measuring functions build their own CSongScores, so they share no state and may run in
 * any order. CheckComposedSongs joins them to ComposeSong: it writes test songs for each template
 * and chord style and collects the messages.
 */
#include "compose/sung_songs.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "compose/kit_check.h"
#include "compose/notation.h"
#include "compose/song_compose.h"
#include "midi/event.h"
#include "record/sjis.h"
#include "record/song_views.h"
#include "score/enka_midi.h"
#include "score/enka_song_track.h"
#include "score/song_scores.h"
#include "score/vocal_component.h"

namespace tovi::kit {

namespace {

namespace fs = std::filesystem;

int NoteOnCount(const CMIDITrack& track, int channel = -1) {
    int count = 0;
    for (int i = 0; i < track.GetEventCount(); ++i) {
        const auto* on = dynamic_cast<const CNoteOn*>(track.GetEvent(i));
        if (on && on->GetVelocity() > 0 && (channel < 0 || on->GetChannel() == channel)) ++count;
    }
    return count;
}

int MoraeOf(const UPhraseData& phrase) {
    return phrase.firstMoraCount == 5 ? 5 : phrase.firstMoraCount + phrase.secondMoraCount;
}

// Follows the same rule as IndexMusicFolder, so both find the same files from a kit folder or its
// music folder.
std::string MusicRoot(const std::string& folder) {
    const fs::path root(folder);
    return fs::is_directory(root / "music") ? (root / "music").string() : folder;
}

// Times are ticks on the clock of the note's own score. A note that is never ended keeps end equal
// to start.
struct Sounding {
    int32_t start, end;
    int channel;
};

// Notes of a track with their lengths: each note-off (or note-on of
// velocity 0) ends the earliest open note of its channel and key.
std::vector<Sounding> SoundingNotes(const CMIDITrack& track) {
    std::vector<Sounding> notes;
    // Holds places in notes, not pointers, because notes may move as it grows. Places are added as
    // notes begin, so the front one is the note that has been open longest.
    std::map<std::pair<int, int>, std::vector<size_t>> open;
    for (int i = 0; i < track.GetEventCount(); ++i) {
        const CEvent* event = track.GetEvent(i);
        const auto* message = dynamic_cast<const CMIDIMessage*>(event);
        if (!message) continue;
        const auto* on = dynamic_cast<const CNoteOn*>(event);
        const auto key = std::pair{message->GetChannel(), message->GetData1()};
        if (on && on->GetVelocity() > 0) {
            open[key].push_back(notes.size());
            notes.push_back({event->GetTime(), event->GetTime(), message->GetChannel()});
        } else if ((on || dynamic_cast<const CNoteOff*>(event)) && !open[key].empty()) {
            notes[open[key].front()].end = event->GetTime();
            open[key].erase(open[key].begin());
        }
    }
    return notes;
}

}  // namespace

// Counts a voice note once, however many counter-line notes it meets. A failed build sets error
// and leaves the counts at their defaults; success does not touch error, so callers pass it empty.
CounterLineOverlap MeasureCounterLines(const USongData& record, const std::string& musicFolder,
                                       std::string& error) {
    CounterLineOverlap result;
    CSongScores scores(record);
    const Status status = scores.Build(MusicRoot(musicFolder));
    if (!status) {
        error = "the scores do not build: " + status.error().message;
        return result;
    }
    std::vector<Sounding> counter;
    for (const auto& n : SoundingNotes(*scores.GetOkeScore()->GetTrack(0)))
        if (n.channel == 3 || n.channel == 4 || n.channel == 11) counter.push_back(n);
    // The vocal score sings each verse body on its own clock, which starts
    // where the accompaniment's first body does, after the intro.
    for (const auto& v : SoundingNotes(*scores.GetVocalScore()->GetTrack(0))) {
        if (v.channel != 0) continue;
        ++result.voiceNotes;
        const int32_t start = v.start + kIntroTicks, end = v.end + kIntroTicks;
        // Notes that only touch do not overlap, as both comparisons are strict: a voice note
        // ending at 960 is clear of a counter note starting at 960.
        result.overlapped += std::any_of(counter.begin(), counter.end(), [&](const Sounding& c) {
            return c.start < end && start < c.end;
        });
    }
    return result;
}

// Returns empty text when nothing is lost, otherwise the first loss found. Phrases are checked one
// at a time first, so that the message can name the phrase.
std::string FindUnsungMora(const USongData& record, const std::string& musicFolder) {
    CSongScores scores(record);
    const Status status = scores.Build(MusicRoot(musicFolder));
    if (!status) return "the scores do not build: " + status.error().message;
    // Runs on across the verses without a reset, because record.phrases holds them one after
    // another.
    int phrase = 0;
    int morae = 0;
    for (int v = 0; v < scores.GetPlayListCount(); ++v) {
        // The verse again, phrase by phrase, with the assembly's own tracks:
        // what a phrase adds to the marker track is what the voice gets.
        const CPlayList* list = scores.GetPlayList(v);
        CEnkaMIDI verse(record.key);
        if (!verse.Init()) return "out of memory";
        const auto& shifts = list->GetMelodyShifts();
        for (int i = 0; i < list->GetCount(); ++i, ++phrase) {
            // The marker track grows through the verse, so a phrase's share is the difference:
            // from 14 to 21 markers is 7, enough for a 4/3 phrase.
            const int before = NoteOnCount(*verse.GetMoraTrack());
            verse.AddPlayPart(list->GetAt(i), shifts[static_cast<size_t>(i)]);
            const int markers = NoteOnCount(*verse.GetMoraTrack()) - before;
            const UPhraseData& data = record.phrases[phrase];
            morae += MoraeOf(data);
            if (markers >= MoraeOf(data)) continue;
            const auto* vocal = dynamic_cast<const CVocalComponent*>(list->GetAt(i)->GetVocal());
            return "phrase " + std::to_string(phrase + 1) + " (" +
                   SjisToUtf8Lossy(FieldText(data.displayText)) + "): its melody " +
                   (vocal ? vocal->GetName() : std::string("?")) + " gives " +
                   std::to_string(markers) + " mora markers for " + std::to_string(MoraeOf(data)) +
                   " morae" + (i == 0 ? ", its first bar lost at the start of the verse" : "");
        }
    }
    // Markers are counted on channel 1 of the finished score. This total catches a loss that the
    // phrase by phrase check did not show.
    const int markers = NoteOnCount(*scores.GetVocalScore()->GetTrack(0), 1);
    if (markers < morae)
        return "the vocal score holds " + std::to_string(markers) + " mora markers for " +
               std::to_string(morae) + " morae";
    return {};
}

SongFigures MeasureSong(const USongData& record, const std::string& musicFolder) {
    SongFigures figures;
    figures.counterLines = MeasureCounterLines(record, musicFolder, figures.error);
    if (!figures.error.empty()) return figures;
    CSongScores scores(record);
    if (!scores.Build(MusicRoot(musicFolder))) return figures;
    for (int p = 0; p < UsedPhraseCount(record); ++p) figures.morae += MoraeOf(record.phrases[p]);
    figures.markers = NoteOnCount(*scores.GetVocalScore()->GetTrack(0), 1);
    std::vector<std::pair<int32_t, int>> bass;
    const CMIDITrack* track = scores.GetOkeScore()->GetTrack(0);
    for (int i = 0; i < track->GetEventCount(); ++i) {
        const auto* on = dynamic_cast<const CNoteOn*>(track->GetEvent(i));
        if (on && on->GetVelocity() > 0 && on->GetChannel() == 2)
            bass.emplace_back(on->GetTime(), on->GetKey());
    }
    std::sort(bass.begin(), bass.end());
    for (size_t i = 0; i + 1 < bass.size(); ++i) {
        // Integer division finds the bar: with 1920 ticks to a bar, a note at 9120 lies in bar 4
        // counted from 0, and the next bar starts at 9600. A walk-up is a bass note at least three
        // quarters into its bar, followed directly by one on that bar line.
        const int32_t nextBar = (bass[i].first / kTicksPerBar + 1) * kTicksPerBar;
        if (bass[i].first % kTicksPerBar < 3 * kTicksPerQuarter || bass[i + 1].first != nextBar)
            continue;
        ++figures.walkUps;
        // The remainder by 12 ignores octaves, so steps of 6 and 18 semitones both count.
        figures.tritoneWalkUps += std::abs(bass[i + 1].second - bass[i].second) % 12 == 6;
    }
    return figures;
}

std::vector<std::string> CheckComposedSongs(const std::string& musicFolder) {
    std::vector<std::string> errors;
    auto index = IndexMusicFolder(musicFolder);
    if (!index) return {index.error().message};
    std::vector<size_t> openers;
    // Openers are melodies of part A1 with a known shape; each gets a turn at the start of a
    // verse, where a first bar can be lost.
    for (size_t i = 0; i < index->vocals.size(); ++i)
        if (index->vocalParts[i] == 0 && ShapeMoraCount(index->vocalShapes[i]) > 0)
            openers.push_back(i);
    if (openers.empty() || index->intros.empty() || index->outros.empty()) return errors;
    static const char* const kStyles[] = {"cccc", "amamamam", "m_amamamam"};
    static const char* const kShapes[] = {"4/3", "3/4", "5", "4/4"};
    auto katakana = [](int morae) {
        std::string text;
        for (int i = 0; i < morae; ++i) text += "ラ";
        return text;
    };
    for (const auto& templateName : index->templates) {
        std::ifstream file(fs::path(MusicRoot(musicFolder)) / "template" / (templateName + ".txt"));
        std::stringstream plan;
        plan << file.rdbuf();
        // Parts E1 and E2 make a verse of twelve lines.
        const int perVerse =
            ParseTemplateText(templateName, plan.str()).PartStartBar("E1") >= 0 ? 12 : 10;
        for (const char* style : kStyles) {
            // Each song takes two openers, one per verse. With five, the songs open with 0 and 1,
            // 2 and 3, then 4 twice, as the index below stops at the last.
            for (size_t first = 0; first < openers.size(); first += 2) {
                std::string text = std::string("title: 試験\ntempo: 76\ntemplate: ") +
                                   templateName + "\nintro: " + index->intros.front() +
                                   "\noutro: " + index->outros.front() + "\nchord-style: " + style +
                                   "\n";
                std::string opened;
                for (int v = 0; v < 2; ++v) {
                    const size_t opener = openers[std::min(first + v, openers.size() - 1)];
                    opened += (v ? ", " : "") + index->vocals[opener];
                    for (int p = 0; p < perVerse; ++p) {
                        const std::string shape =
                            p == 0 ? index->vocalShapes[opener] : kShapes[(p + v) % 4];
                        // Only the first line names its melody, so ComposeSong's own choice is
                        // tested on the rest.
                        text += "phrase: " + shape + " | 行" + std::to_string(p + 1) + " | " +
                                katakana(ShapeMoraCount(shape)) +
                                (p == 0 ? " | vocal=" + index->vocals[opener] : "") + "\n";
                    }
                }
                const std::string what = std::string("a song on ") + templateName + " (" + style +
                                         ") opening with " + opened + ": ";
                auto record = ComposeSong(text, *index, false);
                if (!record) {
                    errors.push_back(what + record.error().message);
                    continue;
                }
                const std::string unsung = FindUnsungMora(*record, musicFolder);
                if (!unsung.empty()) errors.push_back(what + unsung);
                std::string error;
                const auto overlap = MeasureCounterLines(*record, musicFolder, error);
                // FindUnsungMora has already reported a failed build, so error only skips this
                // test. Adding 0.5 before the cast rounds the percentage: a share of 0.126 prints
                // as 13.
                if (error.empty() && overlap.Share() >= kLargestCounterLineShare)
                    errors.push_back(what + "counter-lines sound over " +
                                     std::to_string(overlap.overlapped) + " of the voice's " +
                                     std::to_string(overlap.voiceNotes) + " notes (" +
                                     std::to_string(int(100 * overlap.Share() + 0.5)) +
                                     " %); they answer in its rests");
            }
        }
    }
    return errors;
}

}  // namespace tovi::kit
