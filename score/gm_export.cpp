/*
 * Rewrites the three built scores as General MIDI. Each accompaniment is walked in event order
 * while the current kit program is tracked per channel, and the vocal score becomes a melody with
 * lyric events. MakeGmScores drives the work: it converts both accompaniments first, because the
 * melody's channel is chosen from the notes that survive the conversion, then builds one melody
 * for all the outputs. MakeGmMelodyTrack pairs the vocal markers with the texts of PhraseMoraTexts
 * by position, so the texts must keep one entry per mora, empty ones included.
 */
#include "score/gm_export.h"

#include <typeinfo>

#include "lyrics/kana_codes.h"
#include "lyrics/lyric_codes.h"
#include "record/sjis.h"
#include "record/song_views.h"
#include "score/enka_song_track.h"
#include "score/song_scores.h"

namespace tovi {
namespace {

// The vocal score's layout, as the voice reads it: the notes to sing on
// channel 0, one marker note per mora on channel 1.
constexpr uint8_t kVocalMelodyChannel = 0;
constexpr uint8_t kMoraMarkerChannel = 1;
constexpr int kChannelCount = 16;
constexpr uint8_t kBankSelect = 0;
constexpr uint8_t kBankSelectFine = 32;
constexpr char kEndOfLine = '\r';

// The exact type check makes the cast valid. A note-on with velocity 0 is a release in MIDI, so it
// neither sounds nor counts as a mora marker here.
bool IsNoteOn(const CEvent& event) {
    return typeid(event) == typeid(CNoteOn) && static_cast<const CNoteOn&>(event).GetVelocity() > 0;
}

bool IsNote(const CEvent& event) {
    return typeid(event) == typeid(CNoteOn) || typeid(event) == typeid(CNoteOff);
}

bool IsBankSelect(const CEvent& event) {
    if (typeid(event) != typeid(CControlChange)) return false;
    const uint8_t controller = static_cast<const CControlChange&>(event).GetController();
    return controller == kBankSelect || controller == kBankSelectFine;
}

bool PlaysDrums(const InstrumentOrigin& origin) {
    return origin.sf2Bank == kDrumKitBank;
}

std::string ChannelName(int channel) {
    return "channel " + std::to_string(channel + 1);
}

// The channels on which `track` plays a note.
std::array<bool, kChannelCount> ChannelsPlayed(const CMIDITrack& track) {
    std::array<bool, kChannelCount> played{};
    for (const CEvent* event : track.GetEvents().Items())
        if (event && IsNoteOn(*event))
            played[static_cast<const CMIDIMessage*>(event)->GetChannel()] = true;
    return played;
}

// The first code index where `a` and `b` differ, as codes.
size_t CommonCodePrefix(std::string_view a, std::string_view b) {
    size_t codes = 0;
    while ((codes + 1) * kMoraCodeLength <= a.size() && (codes + 1) * kMoraCodeLength <= b.size() &&
           a.substr(codes * kMoraCodeLength, kMoraCodeLength) ==
               b.substr(codes * kMoraCodeLength, kMoraCodeLength))
        ++codes;
    return codes;
}

CMIDITrack* FirstTrack(const CMIDIData* score) {
    return score ? score->GetTrack(0) : nullptr;
}

// The tempo map of `track` and the melody, as one track.
std::unique_ptr<CMIDITrack> TempoAndMelody(const CMIDITrack& accompaniment,
                                           const CMIDITrack& melody) {
    auto track = std::make_unique<CMIDITrack>();
    for (const CEvent* event : accompaniment.GetEvents().Items())
        if (event && typeid(*event) == typeid(CSetTempo)) track->AddEvent(event->Clone());
    track->AddEvents(&melody);
    track->Sort();
    return track;
}

}  // namespace

GmProgramTable GmProgramsOf(const USongData& record) {
    GmProgramTable programs{};
    for (const uint8_t number : record.instrumentSet)
        if (const InstrumentOrigin* origin = InstrumentOriginOf(number))
            programs[origin->program & 0x7F] = origin;
    return programs;
}

Result<std::unique_ptr<CMIDITrack>> MakeGmAccompanimentTrack(const CMIDITrack& track,
                                                             const GmProgramTable& programs) {
    auto result = std::make_unique<CMIDITrack>();
    result->AddEvent(new CExclusiveF0(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}));  // GM System On
    // Our synthesiser starts every channel on program 0.
    std::array<uint8_t, kChannelCount> program{};
    // True once the output names the General MIDI program for the channel's current kit program;
    // cleared at each program change.
    std::array<bool, kChannelCount> named{};
    for (const CEvent* event : track.GetEvents().Items()) {
        // Events that no branch below handles, such as tempo changes, fall through to the clone at
        // the bottom; TempoAndMelody later takes the tempo map from this result.
        if (!event || typeid(*event) == typeid(CEndOfTrack) || IsBankSelect(*event)) continue;
        if (typeid(*event) == typeid(CProgramChange)) {
            const auto& change = static_cast<const CProgramChange&>(*event);
            const uint8_t channel = change.GetChannel();
            program[channel] = change.GetProgram() & 0x7F;
            named[channel] = false;
            if (const InstrumentOrigin* origin = programs[program[channel]]) {
                result->AddEvent(new CProgramChange(change.GetTime(), channel, origin->sf2Program));
                named[channel] = true;
            }
            continue;
        }
        if (IsNoteOn(*event)) {
            const auto& note = static_cast<const CNoteOn&>(*event);
            const uint8_t channel = note.GetChannel();
            const InstrumentOrigin* origin = programs[program[channel]];
            if (!origin) continue;  // silent in our synthesiser too
            // Catches both directions: a drum kit on index 3 gives true against false, a melodic
            // instrument on index 9 false against true. It is tested at the note, so a mismatched
            // program change without notes passes.
            if (PlaysDrums(*origin) != (channel == kGmDrumChannel))
                return Result<std::unique_ptr<CMIDITrack>>::Fail(
                    ChannelName(channel) + " plays " + std::string(origin->sound) +
                    "; General MIDI plays drums on channel 10 and only there");
            // Reached when the channel plays before its first program change. The inserted change
            // must go in ahead of the note cloned below, which has the same tick.
            if (!named[channel]) {
                result->AddEvent(new CProgramChange(note.GetTime(), channel, origin->sf2Program));
                named[channel] = true;
            }
        }
        result->AddEvent(event->Clone());
    }
    return result;
}

std::vector<std::string> PhraseMoraTexts(const UPhraseData& phrase) {
    const std::string_view lyric = FieldText(phrase.lyric);
    const std::string codes = PhraseLyricCodes(lyric, phrase.extensionCount, phrase.firstMoraCount,
                                               phrase.secondMoraCount);
    const size_t moraCount = codes.size() / kMoraCodeLength;
    // The code below writes to position last, which starts at 0, so at least one mora must exist.
    if (moraCount == 0) return {};

    // Each kana the conversion matches gives one code, in order; the
    // extension count then inserts codes at one place, found by comparing
    // the conversion with and without it.
    std::string plain, extended;
    ConvertLyricToCodes(plain, lyric, 0);
    ConvertLyricToCodes(extended, lyric, phrase.extensionCount);
    // Suppose three kana convert to codes a b c, and to a b x x c with the extension, x differing
    // from c: insertAt is 2 and inserted is 2. Kana 0 and 1 keep their positions, kana 2 moves to
    // 4, and positions 2 and 3 stay empty.
    const size_t insertAt = CommonCodePrefix(plain, extended);
    const size_t inserted = (extended.size() - plain.size()) / kMoraCodeLength;

    std::vector<std::string> sjis(moraCount);
    std::string_view rest = lyric;
    size_t kana = 0;
    size_t last = 0;  // the position of the last mora given text
    while (const KanaCodeEntry* entry = MatchKana(rest)) {
        const size_t position = kana < insertAt ? kana : kana + inserted;
        const std::string_view text = rest.substr(0, static_cast<size_t>(entry->kanaBytes));
        if (position < moraCount) {
            sjis[position] = text;
            last = position;
        } else {
            // Positions rise with each kana, so once one is past the end the rest are too, and
            // they join the last mora that was given text. With four moras in the example above,
            // the third kana joins mora 1.
            sjis[last] += text;
        }
        rest.remove_prefix(static_cast<size_t>(entry->kanaBytes));
        ++kana;
    }
    sjis[last] += rest;  // what the voice cannot sing is still part of the line

    std::vector<std::string> texts;
    texts.reserve(moraCount);
    for (const std::string& text : sjis) texts.push_back(SjisToUtf8Lossy(text));
    // Put on the last mora given text rather than on the last entry, because padding entries must
    // stay empty to yield no lyric event.
    texts[last] += kEndOfLine;
    return texts;
}

std::unique_ptr<CMIDITrack> MakeGmMelodyTrack(const CMIDITrack& vocal, const USongData& record,
                                              const GmMelodyOptions& options) {
    std::vector<std::string> moras;
    for (int i = 0; i < UsedPhraseCount(record); ++i) {
        std::vector<std::string> texts = PhraseMoraTexts(record.phrases[i]);
        moras.insert(moras.end(), texts.begin(), texts.end());
    }

    auto track = std::make_unique<CMIDITrack>();
    track->AddEvent(new CTrackName(0, "vocal melody"));
    track->AddEvent(new CProgramChange(0, options.channel, kGmMelodyProgram));
    size_t mora = 0;
    for (const CEvent* event : vocal.GetEvents().Items()) {
        if (!event || !IsNote(*event)) continue;
        const auto& note = static_cast<const CMIDIMessage&>(*event);
        // Notes and lyrics share one offset, which keeps them aligned: with 7680, a marker and a
        // note at tick 480 both land on 8160.
        const int32_t time = note.GetTime() + options.offsetTicks;
        if (note.GetChannel() == kMoraMarkerChannel) {
            if (IsNoteOn(note) && mora < moras.size() && !moras[mora].empty())
                track->AddEvent(new CLyric(time, moras[mora]));
            // Advances for an empty text too, since that mora has its own marker, but not on the
            // marker's release. Otherwise the later lyrics would move to the wrong notes.
            if (IsNoteOn(note)) ++mora;
            continue;
        }
        if (note.GetChannel() != kVocalMelodyChannel) continue;
        const int key = note.GetData1() + options.shiftSemitones;
        // A key outside MIDI's range is left out, not folded: 120 with a shift of 12 gives 132.
        // Its note-off gets the same shift and drops out with it.
        if (key < 0 || key > 127) continue;
        CEvent* clone = note.Clone();
        auto* message = static_cast<CMIDIMessage*>(clone);
        message->SetTime(time);
        message->SetChannel(options.channel);
        message->SetData1(static_cast<uint8_t>(key));
        track->AddEvent(clone);
    }
    track->Sort();
    return track;
}

Result<GmScores> MakeGmScores(const CSongScores& scores, int voiceShiftSemitones) {
    const CMIDITrack* oke = FirstTrack(scores.GetOkeScore());
    const CMIDITrack* guitar = FirstTrack(scores.GetGuitarScore());
    const CMIDITrack* vocal = FirstTrack(scores.GetVocalScore());
    if (!oke || !guitar || !vocal) return Result<GmScores>::Fail("the scores are not built");

    const GmProgramTable programs = GmProgramsOf(scores.GetRecord());
    auto okeGm = MakeGmAccompanimentTrack(*oke, programs);
    if (!okeGm) return okeGm.error();
    auto guitarGm = MakeGmAccompanimentTrack(*guitar, programs);
    if (!guitarGm) return guitarGm.error();

    // One channel for the melody in every file, free in both accompaniments.
    const auto okePlayed = ChannelsPlayed(**okeGm);
    const auto guitarPlayed = ChannelsPlayed(**guitarGm);
    // The lowest free channel wins: if the accompaniments together use 0 to 2 and the drum
    // channel, the melody gets 3. The drum channel is passed over even when no drums play.
    int channel = 0;
    while (channel < kChannelCount &&
           (channel == kGmDrumChannel || okePlayed[channel] || guitarPlayed[channel]))
        ++channel;
    if (channel == kChannelCount)
        return Result<GmScores>::Fail(
            "the accompaniment plays on every channel; none is left for the vocal melody");

    GmMelodyOptions options;
    options.channel = static_cast<uint8_t>(channel);
    options.shiftSemitones = voiceShiftSemitones;
    // The accompaniment plays an introduction before each verse; the vocal
    // score leaves it out.
    options.offsetTicks = kIntroTicks;
    const std::unique_ptr<CMIDITrack> melody =
        MakeGmMelodyTrack(*vocal, scores.GetRecord(), options);

    GmScores gm;
    // Each score takes its tracks by released pointer, so each needs a melody track of its own;
    // the original stays available for the next call.
    const auto twoTracks = [&melody](std::unique_ptr<CMIDITrack> accompaniment) {
        auto data = std::make_unique<CMIDIData>(1, kTicksPerQuarter);
        data->AddTrack(accompaniment.release());
        auto copy = std::make_unique<CMIDITrack>();
        copy->AddEvents(melody.get());
        data->AddTrack(copy.release());
        return data;
    };
    gm.vocal = std::make_unique<CMIDIData>(0, kTicksPerQuarter);
    // Must run before okeGm is moved from on the next line, because it reads the tempo changes
    // from that track.
    gm.vocal->AddTrack(TempoAndMelody(**okeGm, *melody).release());
    gm.accompaniment = twoTracks(std::move(*okeGm));
    gm.guitar = twoTracks(std::move(*guitarGm));
    return gm;
}

}  // namespace tovi
