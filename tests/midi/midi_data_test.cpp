/*
 * Checks whole MIDI files: reading them from memory and disk, refusing damaged ones, writing them
 * back, and merging tracks. Small inputs are put together from chunks by hand, while BuildRichData
 * supplies a three-track file with many kinds of event for the round trips. Those tests write the
 * data, read it again and compare event by event through ExpectSameEvents, and one hands the file
 * to midicsv as an outside check. A rule that runs through the tests is that a failed load or save
 * changes nothing: the loaded data and the file on disk stay as they were.
 */
#include "midi/midi_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/scramble.h"
#include "tests/midi/midi_bytes.h"

namespace tovi {
namespace {

namespace fs = std::filesystem;
using test::B;
using test::Bytes;
using test::Cat;
using test::Chunk;
using test::Header;
using test::Hex;

// A track body of 13 bytes and three events: a note-on at 0, its note-off after the delta 83 60,
// which is 480, and an End of Track at the same time.
const Bytes kOneNote =
    B({0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00});

// A directory that lasts as long as the object and is removed with all its content, also when a
// test returns early from a failed assertion.
class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the final name into this array, so it cannot be a string constant.
        char pattern[] = "/tmp/tovi-midi-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    // Counts only the entries directly inside, which is enough to notice a temporary file left
    // next to the target.
    size_t EntryCount() const {
        return static_cast<size_t>(
            std::distance(fs::directory_iterator(path_), fs::directory_iterator()));
    }

  private:
    fs::path path_;
};

// Replaces an existing file. The stream closes on return, so the bytes are on hand for whoever
// opens the path next.
void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Gives no bytes for a file that cannot be opened, so compare with content that is not empty.
Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(MIDIData, ReadsHeaderAndTrackFromMemory) {
    // The header is spelled out here instead of built by the helper, so a mistake in the helper
    // cannot hide one in the reader. 01 E0 is 480.
    const Bytes file =
        Cat({B({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0}), Chunk("MTrk", kOneNote)});
    CMIDIData data;
    ASSERT_TRUE(data.LoadMemory(file.data(), file.size())) << data.GetLastError();
    EXPECT_EQ(data.GetHeader().GetFormat(), 0);
    EXPECT_EQ(data.GetHeader().GetTrackCount(), 1);
    EXPECT_EQ(data.GetHeader().GetDivision(), 480);
    ASSERT_EQ(data.GetTrackCount(), 1);
    EXPECT_EQ(data.GetTrack(0)->GetEventCount(), 3);
    EXPECT_EQ(data.GetTrack(0)->GetEvent(1)->GetTime(), 480);
    EXPECT_EQ(data.GetTrack(1), nullptr);
    // This is what an index of -1 turns into as an unsigned number; it must give null like any
    // other index past the end.
    EXPECT_EQ(data.GetTrack(0xFFFFFFFFu), nullptr);
}

TEST(MIDIData, ChunkLayouts) {
    // The number of tracks expected is the number of MTrk chunks found, whatever the header
    // claims. The header of length 300 has 6 known bytes and 294 extra ones, so its length needs
    // more than the lowest length byte. The extra "MT" in the 8-byte header would be taken for the
    // start of a chunk if it were not skipped.
    const struct {
        const char* name;
        Bytes file;
        int tracks;
    } cases[] = {
        // A longer header's extra bytes (allowed, for later versions) are skipped.
        {"header of length 8",
         Cat({Chunk("MThd", B({0, 1, 0, 1, 0x01, 0xE0, 'M', 'T'})), Chunk("MTrk", kOneNote)}), 1},
        {"header of length 300",
         Cat({Chunk("MThd", Cat({B({0, 1, 0, 2, 0x01, 0xE0}), Bytes(294, 0xAB)})),
              Chunk("MTrk", kOneNote), Chunk("MTrk", kOneNote)}),
         2},
        {"unknown chunk skipped by its length",
         Cat({Header(1, 1, 480), Chunk("XFIH", Bytes(10, 0xEE)), Chunk("MTrk", kOneNote)}), 1},
        {"empty unknown chunk",
         Cat({Header(1, 1, 480), Chunk("XFIH", {}), Chunk("MTrk", kOneNote)}), 1},
        {"more tracks than the header says",
         Cat({Header(0, 1, 96), Chunk("MTrk", kOneNote), Chunk("MTrk", kOneNote)}), 2},
        {"header only", Header(0, 0, 480), 0},
    };
    for (const auto& c : cases) {
        CMIDIData data;
        ASSERT_TRUE(data.LoadMemory(c.file.data(), c.file.size()))
            << c.name << ": " << data.GetLastError();
        EXPECT_EQ(data.GetTrackCount(), c.tracks) << c.name;
    }
}

// Bad input, each with a word its error message must contain.
struct BadCase {
    const char* name;
    Bytes file;
    const char* mentions;
};

std::vector<BadCase> BadFiles() {
    const Bytes header = Header(1, 1, 480);
    Bytes pastEnd = Chunk("MTrk", kOneNote);
    // Byte 7 is the lowest byte of the big-endian length. It goes from 13 to 63, so there is no
    // carry into the next byte.
    pastEnd[7] += 50;  // the length claims 50 bytes more than there are
    // Several cases sit right at a limit. The delta 88 80 80 80 00 is 8 * 2^28 = 2^31, one more
    // than the largest accepted value. The exclusive's length, 2^31 - 1, is still a readable
    // number, so that case fails on its missing payload instead. The longer header promises 9
    // bytes and has 7. Tracks are counted from 0 in messages, so the second one is "track 1".
    return {
        {"header of length 5", Cat({Chunk("MThd", B({0, 1, 0, 1, 0x01})), Chunk("MTrk", kOneNote)}),
         "header"},
        {"header cut off", B({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1}), "header"},
        {"longer header cut off", B({'M', 'T', 'h', 'd', 0, 0, 0, 9, 0, 1, 0, 1, 0x01, 0xE0, 0}),
         "header"},
        {"track chunk past the end", Cat({header, pastEnd}), "declares"},
        {"huge track length",
         Cat({header, B({'M', 'T', 'r', 'k', 0xFF, 0xFF, 0xFF, 0xFF}), kOneNote}), "declares"},
        {"unknown chunk past the end", Cat({header, B({'X', 'X', 'X', 'X', 0, 0, 1, 0}), kOneNote}),
         "declares"},
        {"trailing partial chunk header", Cat({header, Chunk("MTrk", kOneNote), B({'M', 'T'})}),
         "chunk header"},
        {"meta of the wrong length",
         Cat({header,
              Chunk("MTrk", B({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1, 0x00, 0xFF, 0x2F, 0x00}))}),
         "CSetTempo"},
        {"delta over the length limit",
         Cat({header, Chunk("MTrk", B({0x88, 0x80, 0x80, 0x80, 0x00, 0xFF, 0x2F, 0x00}))}),
         "variable-length"},
        {"huge system exclusive length",
         Cat({header, Chunk("MTrk", B({0x00, 0xF0, 0x87, 0xFF, 0xFF, 0xFF, 0x7F, 0xF7}))}),
         "cut off"},
        {"second track broken after a good one",
         Cat({header, Chunk("MTrk", kOneNote), Chunk("MTrk", B({0x00, 0x90, 0x3C}))}), "track 1"},
    };
}

TEST(MIDIData, BadInputFailsAndKeepsThePreviousState) {
    // Division 240 differs from the 480 in the bad files, so the checks below can tell the old
    // state from a partly loaded new one.
    const Bytes good = Cat({Header(1, 1, 240), Chunk("MTrk", kOneNote)});
    TempDir dir;
    for (const BadCase& c : BadFiles()) {
        // Through memory and through a file: the two streams must agree.
        const std::string path = dir.File("bad.mid");
        WriteBytes(path, c.file);
        for (int viaFile = 0; viaFile < 2; ++viaFile) {
            CMIDIData data;
            // Each attempt starts from freshly loaded good data, so that one failure cannot affect
            // the next.
            ASSERT_TRUE(data.LoadMemory(good.data(), good.size()));
            const bool loaded =
                viaFile ? data.LoadFile(path) : data.LoadMemory(c.file.data(), c.file.size());
            EXPECT_FALSE(loaded) << c.name << (viaFile ? " (file)" : " (memory)");
            EXPECT_NE(data.GetLastError().find(c.mentions), std::string::npos)
                << c.name << ": " << data.GetLastError();
            EXPECT_EQ(data.GetTrackCount(), 1) << c.name;
            // This is the telling check: several bad files also contain one good track, so the
            // track count alone could be 1 after a partial load.
            EXPECT_EQ(data.GetHeader().GetDivision(), 240) << c.name;
        }
    }
}

TEST(MIDIData, LoadMemoryWantsMThdAtTheStart) {
    CMIDIData data;
    const Bytes tooShort = B({'M', 'T', 'h'});
    EXPECT_FALSE(data.LoadMemory(tooShort.data(), tooShort.size()));
    const Bytes track = Chunk("MTrk", kOneNote);
    // The chunk itself is valid, but memory input must begin with the header chunk.
    EXPECT_FALSE(data.LoadMemory(track.data(), track.size()));
    EXPECT_FALSE(data.GetLastError().empty());
    // No data at all must be refused too, without touching the null pointer.
    EXPECT_FALSE(data.LoadMemory(nullptr, 0));
}

TEST(MIDIData, LoadFileOfAPlainFileDoesNotRequireMThd) {
    // A first chunk of another type is not read as a header: reading goes on
    // after its 8-byte header, here straight into a track chunk.
    TempDir dir;
    const std::string path = dir.File("odd.mid");
    // The RIFF chunk declares length 0, so the track chunk follows its header at once.
    WriteBytes(path, Cat({B({'R', 'I', 'F', 'F', 0, 0, 0, 0}), Chunk("MTrk", kOneNote)}));
    CMIDIData data;
    ASSERT_TRUE(data.LoadFile(path)) << data.GetLastError();
    EXPECT_EQ(data.GetTrackCount(), 1);
    // No header was read, so the division is 0.
    EXPECT_EQ(data.GetHeader().GetDivision(), 0);

    EXPECT_FALSE(data.LoadFile(dir.File("missing.mid")));
    EXPECT_NE(data.GetLastError().find("missing.mid"), std::string::npos);
    // An empty name leaves the directory's own path, which must be reported as a folder and not
    // read as an empty file.
    EXPECT_FALSE(data.LoadFile(dir.File("")));
    EXPECT_NE(data.GetLastError().find("folder"), std::string::npos);
    // The track from the first, successful load is still there after both failures.
    EXPECT_EQ(data.GetTrackCount(), 1);
}

// One track of every kind of event, at varied times.
CMIDIData* BuildRichData() {
    // The caller owns the result. Tracks pass to the data and events to their track as they are
    // added, so nothing here is deleted by hand.
    auto* data = new CMIDIData(1, 480);
    auto* conductor = new CMIDITrack;
    conductor->AddEvent(new CSequenceNumber(0, 7));
    conductor->AddEvent(new CTrackName(0, "conductor"));
    conductor->AddEvent(new CSetTempo(0, 500000));
    conductor->AddEvent(MakeTimeSignature(0, 4, 2));
    conductor->AddEvent(new CKeySignature(0, -3, true));
    conductor->AddEvent(new CSMPTEOffset(0, B({0x60, 0, 0, 0, 0})));
    // This is event 6 of the track; a test below reads it back by that index, so new conductor
    // events belong after it.
    conductor->AddEvent(new CSetTempo(1920, 60000000 / 70));
    conductor->AddEvent(new CUnknownMeta(1920, 0x90));
    conductor->AddEvent(new CSequencerSpecific(1920, B({0x43, 0x7B})));
    data->AddTrack(conductor);

    auto* music = new CMIDITrack;
    music->AddEvent(new CChannelPrefix(0, B({0x02})));
    music->AddEvent(new CMIDIPort(0, B({0x00})));
    music->AddEvent(new CProgramChange(0, 2, 24));
    music->AddEvent(new CControlChange(0, 2, 0, 0));
    music->AddEvent(new CControlChange(0, 2, 32, 1));
    music->AddEvent(new CExclusiveF0(0, B({0x7E, 0x7F, 0x09, 0x01, 0xF7})));
    // Notes start every 120 ticks and last 100, with keys from 48 to 87, so the last one ends at
    // 4780, before the pitch bend.
    for (int i = 0; i < 40; ++i) {
        const int t = i * 120;
        music->AddEvent(new CNoteOn(t, 2, static_cast<uint8_t>(48 + i), 100));
        music->AddEvent(new CLyric(t, "\x82\xa0"));  // Shift-JIS "あ"
        // A note-on with velocity 0 ends the note and must come back as a note-on, not as a
        // note-off.
        music->AddEvent(new CNoteOn(t + 100, 2, static_cast<uint8_t>(48 + i), 0));
    }
    music->AddEvent(new CPitchBendChange(4800, 2, 8191));
    music->AddEvent(new CPolyKeyPressure(4800, 2, 60, 10));
    music->AddEvent(new CChannelPressure(4810, 2, 20));
    music->AddEvent(new CChannelModeMessage(4900, 2, 123, 0));
    music->AddEvent(new CExclusiveF7(4900, B({0x01, 0x02})));
    // The distance of 95100 ticks from the event before needs a delta of three bytes, where the
    // other deltas need at most two.
    music->AddEvent(new CNoteOff(100000, 3, 60, 64));
    music->Sort();
    data->AddTrack(music);
    data->AddTrack(new CMIDITrack);  // an empty track still gets its End of Track
    return data;
}

// Event by event: class, time, status and written bytes. The reader adds the
// closing End of Track, which the source lists do not hold.
void ExpectSameEvents(const CMIDITrack& written, const CMIDITrack& read) {
    // The fatal check leaves only this helper, not the test that called it. It also keeps the loop
    // from reading past the end of a shorter track.
    ASSERT_EQ(read.GetEventCount(), written.GetEventCount() + 1);
    for (int i = 0; i < written.GetEventCount(); ++i) {
        const CEvent& a = *written.GetEvent(i);
        const CEvent& b = *read.GetEvent(i);
        EXPECT_STREQ(b.GetClassName(), a.GetClassName()) << i;
        EXPECT_EQ(b.GetTime(), a.GetTime()) << i;
        // The written bytes cover the payload and data, which the class, time and status do not
        // show.
        EXPECT_EQ(Hex(test::EventBytes(b)), Hex(test::EventBytes(a)))
            << i << " " << a.GetClassName();
    }
    EXPECT_STREQ(read.GetEvent(read.GetEventCount() - 1)->GetClassName(), "CEndOfTrack");
}

TEST(MIDIDataRoundTrip, WrittenFilesReadBackEqual) {
    std::unique_ptr<CMIDIData> source(BuildRichData());
    const Bytes file = test::WriteFile(*source);
    // WriteFile returns no bytes when writing fails, so this is the check that the write
    // succeeded.
    ASSERT_FALSE(file.empty());

    CMIDIData back;
    ASSERT_TRUE(back.LoadMemory(file.data(), file.size())) << back.GetLastError();
    EXPECT_EQ(back.GetHeader().GetFormat(), 1);
    EXPECT_EQ(back.GetHeader().GetTrackCount(), 3);
    EXPECT_EQ(back.GetHeader().GetDivision(), 480);
    ASSERT_EQ(back.GetTrackCount(), 3);
    // The third track is empty in the source and holds just the End of Track when read back.
    for (uint32_t t = 0; t < 3; ++t) ExpectSameEvents(*source->GetTrack(t), *back.GetTrack(t));
    // A whole number of microseconds must survive exactly: 60000000 / 70 is cut to 857142 before
    // it is stored.
    EXPECT_EQ(dynamic_cast<CSetTempo&>(*back.GetTrack(0)->GetEvent(6)).GetTempo(), 857142);
}

TEST(MIDIDataRoundTrip, TrackLengthsAreBackPatched) {
    std::unique_ptr<CMIDIData> source(BuildRichData());
    const Bytes file = test::WriteFile(*source);
    // Walk the chunks by their lengths alone: they must land exactly on the end.
    size_t at = 14;
    int chunks = 0;
    while (at + 8 <= file.size()) {
        ASSERT_EQ(std::string(file.begin() + static_cast<long>(at),
                              file.begin() + static_cast<long>(at) + 4),
                  "MTrk");
        // The bytes are widened before shifting, because a byte of 80 or more moved up by 24 would
        // not fit a signed int.
        const size_t length = (size_t{file[at + 4]} << 24) | (size_t{file[at + 5]} << 16) |
                              (size_t{file[at + 6]} << 8) | file[at + 7];
        at += 8 + length;
        ++chunks;
        // The last four bytes before the next chunk must be an End of Track with delta 0, so a
        // length that is off by even one byte fails here.
        ASSERT_EQ(Hex(Bytes(file.begin() + static_cast<long>(at) - 4,
                            file.begin() + static_cast<long>(at))),
                  "00 FF 2F 00");
    }
    // The loop stops as soon as fewer than 8 bytes remain, so leftover bytes or a last length that
    // is too large show up only here.
    EXPECT_EQ(at, file.size());
    EXPECT_EQ(chunks, 3);
}

TEST(MIDIDataRoundTrip, WriteSetsTheTrackCountFromTheTracks) {
    CMIDIData data(0, 480);
    // A wrong count on purpose: writing must replace it, in the bytes and in the header object
    // itself.
    data.GetHeader().SetTrackCount(9);
    for (int i = 0; i < 3; ++i) data.AddTrack(new CMIDITrack);
    const Bytes file = test::WriteFile(data);
    // 00 03 is the corrected track count. The format 00 00 is written as it was given, although
    // there are three tracks.
    EXPECT_EQ(Hex(Bytes(file.begin(), file.begin() + 14)),
              "4D 54 68 64 00 00 00 06 00 00 00 03 01 E0");
    EXPECT_EQ(data.GetHeader().GetTrackCount(), 3);
}

TEST(MIDIDataRoundTrip, FilesOnDiskPlainAndScrambled) {
    std::unique_ptr<CMIDIData> source(BuildRichData());
    const Bytes expected = test::WriteFile(*source);
    TempDir dir;

    const std::string plain = dir.File("song.mid");
    ASSERT_TRUE(source->SaveFile(plain)) << source->GetLastError();
    // Saving to disk must give exactly the bytes that writing to memory gives.
    EXPECT_EQ(ReadBytes(plain), expected);
    CMIDIData fromPlain;
    ASSERT_TRUE(fromPlain.LoadFile(plain)) << fromPlain.GetLastError();
    for (uint32_t t = 0; t < 3; ++t) ExpectSameEvents(*source->GetTrack(t), *fromPlain.GetTrack(t));

    const std::string scrambled = dir.File("song.mi_");
    ASSERT_TRUE(SaveScrambledMIDIFile(*source, scrambled));
    const Bytes onDisk = ReadBytes(scrambled);
    // Scrambling changes the content but not the length.
    ASSERT_EQ(onDisk.size(), expected.size());
    EXPECT_NE(onDisk, expected);
    CToviMIDIData fromScrambled;
    ASSERT_TRUE(fromScrambled.LoadFile(scrambled)) << fromScrambled.GetLastError();
    for (uint32_t t = 0; t < 3; ++t)
        ExpectSameEvents(*source->GetTrack(t), *fromScrambled.GetTrack(t));

    // A plain file read as scrambled does not begin with "MThd" once unscrambled.
    CToviMIDIData wrongKind;
    EXPECT_FALSE(wrongKind.LoadFile(plain));
    const std::string empty = dir.File("empty.mi_");
    // An empty file has no "MThd" to find after unscrambling and must be refused, like the missing
    // file below.
    WriteBytes(empty, {});
    EXPECT_FALSE(wrongKind.LoadFile(empty));
    EXPECT_FALSE(wrongKind.LoadFile(dir.File("missing.mi_")));
    // None of the three failed loads may leave a track behind.
    EXPECT_EQ(wrongKind.GetTrackCount(), 0);
}

TEST(MIDIDataRoundTrip, FailedSaveLeavesTheEarlierFileAndNoTemporary) {
    // An event whose data cannot be written makes the whole write fail.
    struct Unwritable : CEvent {
        bool WriteData(ByteStream&) const override { return false; }
    };
    TempDir dir;
    const std::string path = dir.File("keep.mid");
    // These bytes stand for an earlier save that the failed one must not touch.
    WriteBytes(path, B({1, 2, 3}));
    CMIDIData data(0, 480);
    auto* track = new CMIDITrack;
    track->AddEvent(new Unwritable);
    data.AddTrack(track);
    EXPECT_FALSE(data.SaveFile(path));
    EXPECT_EQ(ReadBytes(path), B({1, 2, 3}));
    // The one entry is keep.mid itself; a temporary file left by the failed save would make it
    // two.
    EXPECT_EQ(dir.EntryCount(), 1u);
    // Here the save fails earlier, because the folder it should write into does not exist.
    EXPECT_FALSE(data.SaveFile(dir.File("no/such/folder.mid")));
    EXPECT_FALSE(data.GetLastError().empty());
}

TEST(MIDIData, MergeTracksSharesEventsAndSortsStably) {
    CMIDIData data(1, 480);
    auto* a = new CMIDITrack;
    auto* b = new CMIDITrack;
    // In each track the later event is added first, so the merge has to sort. Both tracks have one
    // event at 0 and one at 480, which puts two ties in the result.
    CEvent* a0 = new CNoteOn(480, 0, 60, 100);
    CEvent* a1 = new CNoteOn(0, 0, 62, 100);
    CEvent* b0 = new CNoteOn(480, 1, 64, 100);
    CEvent* b1 = new CNoteOn(0, 1, 65, 100);
    a->AddEvent(a0);
    a->AddEvent(a1);
    b->AddEvent(b0);
    b->AddEvent(b1);
    data.AddTrack(a);
    data.AddTrack(b);
    std::unique_ptr<CMIDITrack> merged(data.MergeTracks());
    const auto& items = merged->GetEvents().Items();
    ASSERT_EQ(items.size(), 4u);
    // Pointers are compared, not values: the merged track holds the same events, not clones. At
    // equal times the event from the first track comes first.
    EXPECT_EQ(items[0], a1);
    EXPECT_EQ(items[1], b1);
    EXPECT_EQ(items[2], a0);
    EXPECT_EQ(items[3], b0);
    EXPECT_EQ(a->GetEvent(0), a0) << "the source tracks keep their order";
    // One reference is held by the source track, one by the merged track, and this call adds the
    // third.
    EXPECT_EQ(a0->AddRef(), 3);
    // Gives back the reference taken by the check above; without it the event would never be
    // freed.
    a0->Release();
}

// The independent reader: Debian's midicsv prints every event of a valid file.
TEST(MIDIDataRoundTrip, AcceptedByMidicsv) {
    const char* midicsv = "/usr/bin/midicsv";
    // The tool is optional on a build machine, so its absence skips the test and does not fail it.
    if (access(midicsv, X_OK) != 0)
        GTEST_SKIP() << "midicsv is not installed (Debian package midicsv)";
    std::unique_ptr<CMIDIData> source(BuildRichData());
    TempDir dir;
    const std::string path = dir.File("check.mid");
    ASSERT_TRUE(source->SaveFile(path));
    // Error output is joined to the normal output, so that a failure shows midicsv's own message.
    const std::string command = std::string(midicsv) + " '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string csv;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) csv.append(buffer, got);
    // The output has been read to its end by now, so closing the pipe cannot cut the tool off
    // while it writes.
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << csv;
    // midicsv numbers tracks from 1 and prints pitch bends without the centre taken off, so the
    // bend of 8191 appears as 8191 + 8192 = 16383. The note at 120 is the second of the loop, with
    // key 48 + 1 = 49.
    for (const char* line :
         {"0, 0, Header, 1, 3, 480", "1, 0, Tempo, 500000", "1, 1920, Tempo, 857142",
          "1, 0, Key_signature, -3, \"minor\"", "1, 0, Time_signature, 4, 2, 24, 8",
          "2, 0, Program_c, 2, 24", "2, 120, Note_on_c, 2, 49, 100",
          "2, 4800, Pitch_bend_c, 2, 16383", "2, 100000, Note_off_c, 3, 60, 64", "3, 0, End_track",
          "0, 0, End_of_file"}) {
        // Each line is searched for anywhere in the output, so other events may be added to the
        // data without changing this list.
        EXPECT_NE(csv.find(line), std::string::npos) << line << "\n" << csv;
    }
}

}  // namespace
}  // namespace tovi
