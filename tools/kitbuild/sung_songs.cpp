/*
 * Finds songs that would leave a sung mora without a marker, by actually building them.
 * FindUnsungMora takes one record, builds its scores, assembles each verse again to see which
 * phrase falls short, and then counts the finished vocal score. CheckComposedSongs writes song
 * texts for the templates, chord styles and opening melodies, composes each into a record and
 * hands it to FindUnsungMora. Results are lines of text, and an empty result means no shortage was
 * found.
 */
#include "tools/kitbuild/sung_songs.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "midi/event.h"
#include "score/enka_midi.h"
#include "score/song_scores.h"
#include "score/vocal_component.h"
#include "song/sjis.h"
#include "tools/kitbuild/kit_check.h"
#include "tools/kitbuild/notation.h"
#include "tools/kitbuild/song_compose.h"

namespace tovi::kit {

namespace {

namespace fs = std::filesystem;

// A note-on with velocity 0 is a note-off by MIDI convention and is not counted. A negative
// channel counts notes on every channel.
int NoteOnCount(const CMIDITrack& track, int channel = -1) {
    int count = 0;
    for (int i = 0; i < track.GetEventCount(); ++i) {
        const auto* on = dynamic_cast<const CNoteOn*>(track.GetEvent(i));
        if (on && on->GetVelocity() > 0 && (channel < 0 || on->GetChannel() == channel)) ++count;
    }
    return count;
}

// A first count of 5 marks a single-part phrase, whose second count is ignored: 5 and 0 give 5,
// while 4 and 3 give 7.
int MoraeOf(const UPhraseData& phrase) {
    return phrase.firstMoraCount == 5 ? 5 : phrase.firstMoraCount + phrase.secondMoraCount;
}

// A folder without a "music" folder inside is taken to be the music folder itself.
std::string MusicRoot(const std::string& folder) {
    const fs::path root(folder);
    return fs::is_directory(root / "music") ? (root / "music").string() : folder;
}

}  // namespace

std::string FindUnsungMora(const USongData& record, const std::string& musicFolder) {
    CSongScores scores(record);
    const ScoreStatus status = scores.Build(MusicRoot(musicFolder));
    if (!status) return "the scores do not build: " + status.Message();
    // Both run over the whole song: phrase indexes record.phrases and does not restart with a
    // verse as i does, and morae is the total for the last check. This relies on the play lists
    // holding the phrases in the record's order.
    int phrase = 0;
    int morae = 0;
    for (int v = 0; v < scores.GetPlayListCount(); ++v) {
        // The verse again, phrase by phrase, with the assembly's own tracks:
        // what a phrase adds to the marker track is what the voice gets.
        const CPlayList* list = scores.GetPlayList(v);
        // Each verse starts on fresh tracks, so its first phrase has no earlier bar before it,
        // which is the case where an early start loses notes.
        CEnkaMIDI verse(record.key);
        if (!verse.Init()) return "out of memory";
        const auto& shifts = list->GetMelodyShifts();
        for (int i = 0; i < list->GetCount(); ++i, ++phrase) {
            // The marker track grows with each part, so a phrase's share is a difference: 7 before
            // and 14 after means 7 for this one.
            const int before = NoteOnCount(*verse.GetMoraTrack());
            verse.AddPlayPart(list->GetAt(i), shifts[static_cast<size_t>(i)]);
            const int markers = NoteOnCount(*verse.GetMoraTrack()) - before;
            const UPhraseData& data = record.phrases[phrase];
            morae += MoraeOf(data);
            // Only a shortage counts; a phrase with more markers than morae passes.
            if (markers >= MoraeOf(data)) continue;
            const auto* vocal = dynamic_cast<const CVocalComponent*>(list->GetAt(i)->GetVocal());
            return "phrase " + std::to_string(phrase + 1) + " (" +
                   SjisToUtf8Lossy(FieldText(data.displayText)) + "): its melody " +
                   (vocal ? vocal->GetName() : std::string("?")) + " gives " +
                   std::to_string(markers) + " mora markers for " + std::to_string(MoraeOf(data)) +
                   " morae" + (i == 0 ? ", its first bar lost at the start of the verse" : "");
        }
    }
    // The verses passed one by one; this compares the song's total in the finished score, where
    // the markers are counted on channel 1 of track 0.
    const int markers = NoteOnCount(*scores.GetVocalScore()->GetTrack(0), 1);
    if (markers < morae)
        return "the vocal score holds " + std::to_string(markers) + " mora markers for " +
               std::to_string(morae) + " morae";
    return {};
}

// An index that cannot be read gives a single error. A folder without an opening melody, an intro
// or an outro gives none, as no song can be put together from it.
std::vector<std::string> CheckComposedSongs(const std::string& musicFolder) {
    std::vector<std::string> errors;
    auto index = IndexMusicFolder(musicFolder);
    if (!index) return {index.error()};
    std::vector<size_t> openers;
    for (size_t i = 0; i < index->vocals.size(); ++i)
        if (index->vocalParts[i] == 0 && ShapeMoraCount(index->vocalShapes[i]) > 0)
            openers.push_back(i);
    if (openers.empty() || index->intros.empty() || index->outros.empty()) return errors;
    static const char* const kStyles[] = {"cccc", "amamamam", "m_amamamam"};
    static const char* const kShapes[] = {"4/3", "3/4", "5", "4/4"};
    // The lyric only has to have the right length, and one ラ is one mora, so 7 gives seven of
    // them.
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
            for (size_t first = 0; first < openers.size(); first += 2) {
                std::string text = std::string("title: 試験\ntempo: 76\ntemplate: ") +
                                   templateName + "\nintro: " + index->intros.front() +
                                   "\noutro: " + index->outros.front() + "\nchord-style: " + style +
                                   "\n";
                std::string opened;
                for (int v = 0; v < 2; ++v) {
                    // Each song tests two openers, one per verse. With an odd number the last one
                    // opens both verses: for three openers, first = 2 gives index 2 twice.
                    const size_t opener = openers[std::min(first + v, openers.size() - 1)];
                    opened += (v ? ", " : "") + index->vocals[opener];
                    for (int p = 0; p < perVerse; ++p) {
                        const std::string shape =
                            p == 0 ? index->vocalShapes[opener] : kShapes[(p + v) % 4];
                        text += "phrase: " + shape + " | 行" + std::to_string(p + 1) + " | " +
                                katakana(ShapeMoraCount(shape)) +
                                (p == 0 ? " | vocal=" + index->vocals[opener] : "") + "\n";
                    }
                }
                const std::string what = std::string("a song on ") + templateName + " (" + style +
                                         ") opening with " + opened + ": ";
                auto record = ComposeSong(text, *index, false);
                // A text that does not compose is an error of its own, and the loop goes on with
                // the next song.
                if (!record) {
                    errors.push_back(what + record.error());
                    continue;
                }
                const std::string unsung = FindUnsungMora(*record, musicFolder);
                if (!unsung.empty()) errors.push_back(what + unsung);
            }
        }
    }
    return errors;
}

}  // namespace tovi::kit
