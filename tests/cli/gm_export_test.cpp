// `tovilane scores --gm` on the kit's default song: the instruments any
// General MIDI synthesiser picks for it, and the words a karaoke player shows.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "cli_runner.h"
#include "midi/midi_data.h"
#include "platform/settings/tovi_env.h"
#include "record/instrument_origins.h"
#include "record/sjis.h"
#include "record/song_file.h"

namespace tovi {
namespace {

namespace fs = std::filesystem;

// Equality covers tick, channel and key, which lets whole lists of notes be compared in order.
// Velocity is not kept, so two scores that differ only in loudness count as equal.
struct Note {
    int32_t tick;
    int channel;
    int key;
    bool operator==(const Note&) const = default;
};

// Per channel, the program in force at its first note (0 before any program
// change, as our synthesiser and General MIDI both start), and every note-on.
struct Playing {
    std::map<int, int> programAtFirstNote;
    std::vector<Note> notes;
    bool bankSelects = false;
};

// Walks the events once, in track order, remembering the latest program of each channel. If a
// channel is set to 5, plays, is set to 7 and plays again, the result holds 5 for it, because
// emplace does not replace an existing entry.
Playing ReadPlaying(const CMIDITrack& track) {
    Playing playing;
    std::array<int, 16> program{};
    for (const CEvent* event : track.GetEvents().Items()) {
        if (const auto* change = dynamic_cast<const CProgramChange*>(event)) {
            program[change->GetChannel()] = change->GetProgram();
        } else if (const auto* cc = dynamic_cast<const CControlChange*>(event)) {
            // Controllers 0 and 32 are the two halves of a MIDI bank select. One is enough to set
            // the flag, whether or not a note follows.
            playing.bankSelects |= cc->GetController() == 0 || cc->GetController() == 32;
        } else if (const auto* on = dynamic_cast<const CNoteOn*>(event);
                   on && on->GetVelocity() > 0) {
            playing.programAtFirstNote.emplace(on->GetChannel(), program[on->GetChannel()]);
            playing.notes.push_back({on->GetTime(), on->GetChannel(), on->GetKey()});
        }
    }
    return playing;
}

// The collection that plays kit program `program` for the record: the last
// of its collections that answers to it.
const InstrumentOrigin* CollectionPlaying(const USongData& record, int program) {
    // Stays null when none of the record's collections has this program; callers take that to mean
    // that our synthesiser is silent there. Otherwise it points into the shared table, so nothing
    // is to be freed.
    const InstrumentOrigin* found = nullptr;
    // The loop has no early exit, which is how a later collection wins over an earlier one.
    // Numbers beyond the table are skipped.
    for (const uint8_t number : record.instrumentSet)
        if (number < kInstrumentOrigins.size() && kInstrumentOrigins[number].program == program)
            found = &kInstrumentOrigins[number];
    return found;
}

struct Lyric {
    double ms;
    std::string text;
};

// Turns ticks into milliseconds: with 500000 µs per quarter and a division of 480, tick 960 gives
// 960 * 500 / 480 = 1000 ms. The tempo is kept across tracks, so one set in the first track also
// applies to lyrics in a later one. The text is copied, so the result outlives the MIDI data.
std::vector<Lyric> LyricsOf(const CMIDIData& data) {
    int32_t usPerQuarter = 500000;
    std::vector<Lyric> lyrics;
    for (int t = 0; t < data.GetTrackCount(); ++t) {
        for (const CEvent* event : data.GetTrack(t)->GetEvents().Items()) {
            if (const auto* tempo = dynamic_cast<const CSetTempo*>(event))
                usPerQuarter = tempo->GetTempo();  // one tempo, at tick 0
            // Compares the exact type, so an event of a class derived from CLyric would not be
            // taken for a lyric, as it would be with dynamic_cast.
            if (typeid(*event) == typeid(CLyric))
                lyrics.push_back(
                    {event->GetTime() * (usPerQuarter / 1000.0) / data.GetHeader().GetDivision(),
                     static_cast<const CLyric*>(event)->GetText()});
        }
    }
    return lyrics;
}

// One katakana, optionally followed by a small one that joins it (キャ).
bool IsOneMora(const std::u32string& text) {
    const auto katakana = [](char32_t c) { return c >= U'\u30A1' && c <= U'\u30FC'; };
    // The small ッ is left out because it is a mora of its own: キャ passes as one, キッ does not. An
    // empty string fails both size tests.
    const std::u32string joining = U"ァィゥェォャュョヮ";
    if (text.size() == 1) return katakana(text[0]);
    return text.size() == 2 && katakana(text[0]) && joining.find(text[1]) != std::u32string::npos;
}

// Expects valid UTF-8; a sequence cut off at the end of the string is not read past it. For ウ,
// bytes E3 82 A6, the length is 3, the mask 0x0F leaves 3, and adding six bits twice gives U+30A6.
std::u32string Decode(const std::string& utf8) {
    std::u32string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? b : b & (0x7F >> length);
        for (int k = 1; k < length && i + k < utf8.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out += c;
        i += static_cast<size_t>(length);
    }
    return out;
}

// Exports the same song twice before each test, plain into "native" and with `--gm` into "gm". The
// native files are the reference for the General MIDI ones, and record_ tells which instrument
// collections the song uses.
class GmExport : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tovi-gm-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        song_ = dir_ + "/song.enka";
        // Works on a copy, so the commands never run on the sample in the data folder.
        fs::copy_file(std::string(TOVI_DATA_DIR) + "/sample/tovilane.enka", song_);
        auto contents = LoadSongFile(song_, tovi::kDefaultDigestSalt);
        ASSERT_TRUE(contents) << contents.error().message;
        record_ = contents->record;
        for (const auto& [form, flags] : {std::pair{"native", std::vector<std::string>{}},
                                          std::pair{"gm", std::vector<std::string>{"--gm"}}}) {
            std::vector<std::string> args = {"scores", song_, "-o", dir_ + "/" + form};
            args.insert(args.end(), flags.begin(), flags.end());
            const testing::CliRun run = testing::RunTovilane(args, dir_);
            ASSERT_EQ(run.exitCode, 0) << run.err;
        }
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed load
    // is reported and the object is still returned, so callers can dereference the result.
    std::unique_ptr<CMIDIData> Load(const std::string& form, const std::string& name) {
        auto data = std::make_unique<CMIDIData>();
        EXPECT_TRUE(data->LoadFile(dir_ + "/" + form + "/" + name)) << form << "/" << name;
        return data;
    }

    std::string dir_, song_;
    USongData record_{};
};

TEST_F(GmExport, EveryChannelPlaysTheProgramItsCollectionWasMadeFromAndDrumsPlayOnTen) {
    for (const char* name : {"accompaniment.mid", "guitar.mid"}) {
        SCOPED_TRACE(name);
        const auto native = Load("native", name);
        const auto gm = Load("gm", name);
        // In the General MIDI file track 0 holds the instruments and track 1 the melody. These are
        // ASSERTs because both tracks are fetched by index below.
        ASSERT_EQ(native->GetTrackCount(), 1);
        ASSERT_EQ(gm->GetTrackCount(), 2);
        EXPECT_EQ(gm->GetHeader().GetFormat(), 1);
        const Playing ours = ReadPlaying(*native->GetTrack(0));
        const Playing theirs = ReadPlaying(*gm->GetTrack(0));

        // Every note of ours, and only those that our synthesiser sounds.
        std::vector<Note> sounding;
        // Looking up the channel cannot fail: ReadPlaying records a program for a channel before
        // it stores that channel's first note.
        for (const Note& note : ours.notes)
            if (CollectionPlaying(record_, ours.programAtFirstNote.at(note.channel)))
                sounding.push_back(note);
        EXPECT_EQ(theirs.notes, sounding);
        EXPECT_FALSE(theirs.bankSelects);

        for (const auto& [channel, kitProgram] : ours.programAtFirstNote) {
            SCOPED_TRACE("channel index " + std::to_string(channel));
            const InstrumentOrigin* origin = CollectionPlaying(record_, kitProgram);
            // A channel without a collection is silent in our synthesiser. Its notes were already
            // left out of `sounding`, so there is no program to compare.
            if (!origin) continue;
            ASSERT_TRUE(theirs.programAtFirstNote.count(channel));
            EXPECT_EQ(theirs.programAtFirstNote.at(channel), origin->sf2Program) << origin->file;
            // Checks both directions: a drum kit may only sit on channel index 9, which is MIDI
            // channel 10, and that channel may only carry a drum kit.
            EXPECT_EQ(origin->sf2Bank == kDrumKitBank, channel == 9) << origin->file;
        }
        // The loop above looks only at channels the native score uses, so it would pass without a
        // word if there were no drums at all. The guitar score is not required to have any.
        if (std::string(name) == "accompaniment.mid") {
            EXPECT_TRUE(theirs.programAtFirstNote.count(9)) << "the song's drums are missing";
        }

        // The melody sings on a channel of its own.
        const Playing melody = ReadPlaying(*gm->GetTrack(1));
        ASSERT_EQ(melody.programAtFirstNote.size(), 1u);
        const int melodyChannel = melody.programAtFirstNote.begin()->first;
        EXPECT_NE(melodyChannel, 9);
        // If the accompaniment also sounded on this channel, a program change for one would alter
        // the instrument of the other.
        EXPECT_FALSE(theirs.programAtFirstNote.count(melodyChannel));
    }
}

TEST_F(GmExport, LyricEventsSpellEachLineMoraByMoraWhereTheTimelineShowsIt) {
    const testing::CliRun timeline = testing::RunTovilane({"timeline", "--json", song_}, dir_);
    ASSERT_EQ(timeline.exitCode, 0) << timeline.err;
    // Segments of other kinds are dropped, so that entry i is the record's phrase i. The count,
    // and the text comparison in the loop, confirm this pairing.
    std::vector<nlohmann::json> phrases;
    for (const auto& segment : nlohmann::json::parse(timeline.out))
        if (segment["kind"] == "phrase") phrases.push_back(segment);
    ASSERT_EQ(static_cast<int>(phrases.size()), record_.phraseCount);

    const std::vector<Lyric> lyrics = LyricsOf(*Load("gm", "accompaniment.mid"));
    // Shared by all lines and only ever moved forward, so each lyric event is assigned to one line
    // at most, and whatever is left at the end fails the check after the loop.
    size_t next = 0;
    for (size_t i = 0; i < phrases.size(); ++i) {
        const UPhraseData& phrase = record_.phrases[i];
        const auto displayed = SjisToUtf8(FieldText(phrase.displayText));
        const auto sung = SjisToUtf8(FieldText(phrase.lyric));
        ASSERT_TRUE(displayed && sung);
        ASSERT_EQ(phrases[i]["text"], *displayed) << "timeline segments pair with phrases";
        SCOPED_TRACE(*sung);

        // The wipe starts on the line's first mora (the timeline keeps whole
        // milliseconds) and the last mora starts before the wipe ends.
        const double from = phrases[i]["displayStartMs"].get<double>() - 1.0;
        const double to = phrases[i]["displayEndMs"].get<double>();
        std::string line;
        // A line takes the events that start before its end. One that falls in the gap before the
        // line is taken too, and then fails the check against `from`.
        while (next < lyrics.size() && lyrics[next].ms < to) {
            const Lyric& lyric = lyrics[next++];
            EXPECT_GE(lyric.ms, from) << lyric.text;
            std::string mora = lyric.text;
            // The last mora of a line carries a carriage return. ウミ arrives as "ウ" and "ミ\r"; the
            // mark is removed before the text is checked and joined.
            const bool endsLine = !mora.empty() && mora.back() == '\r';
            if (endsLine) mora.pop_back();
            EXPECT_TRUE(IsOneMora(Decode(mora))) << "\"" << lyric.text << "\"";
            // `next` already points to the following event, so the mark must be there exactly when
            // that event belongs to a later line or does not exist.
            EXPECT_EQ(endsLine, next == lyrics.size() || lyrics[next].ms >= to) << mora;
            line += mora;
        }
        EXPECT_EQ(line, *sung);
    }
    EXPECT_EQ(next, lyrics.size()) << "lyric events after the last line";

    // The lone vocal file carries the same words at the same times.
    const std::vector<Lyric> alone = LyricsOf(*Load("gm", "vocal.mid"));
    // Must hold before the loop, which indexes both lists by the same number.
    ASSERT_EQ(alone.size(), lyrics.size());
    for (size_t i = 0; i < alone.size(); ++i) {
        EXPECT_DOUBLE_EQ(alone[i].ms, lyrics[i].ms);
        EXPECT_EQ(alone[i].text, lyrics[i].text);
    }
}

TEST_F(GmExport, RenderWritesTheSameGeneralMidiScoresAndNeedsAFolderForThem) {
    const std::string out = dir_ + "/render";
    // The audio is limited to the voice, yet the accompaniment and guitar scores must still be
    // written, byte for byte as `scores --gm` wrote them during set-up.
    const testing::CliRun render = testing::RunTovilane(
        {"render", song_, "-o", dir_ + "/out.wav", "--voice-only", "--mid", out, "--gm"}, dir_);
    ASSERT_EQ(render.exitCode, 0) << render.err;
    for (const char* name : {"accompaniment.mid", "guitar.mid", "vocal.mid"})
        EXPECT_EQ(testing::Slurp(out + "/" + name), testing::Slurp(dir_ + "/gm/" + name)) << name;

    // Without `--mid` there is nowhere to put the scores. The command must fail, name the option
    // it needs, and do so before it leaves a WAV file behind.
    const testing::CliRun alone =
        testing::RunTovilane({"render", song_, "-o", dir_ + "/alone.wav", "--gm"}, dir_);
    EXPECT_NE(alone.exitCode, 0);
    EXPECT_NE(alone.err.find("--mid"), std::string::npos) << alone.err;
    EXPECT_FALSE(fs::exists(dir_ + "/alone.wav"));
}

}  // namespace
}  // namespace tovi
