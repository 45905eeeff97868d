/*
 * Builds small voice dictionaries in memory, writes them to a scratch folder and checks how they
 * are opened, refused, shared and read. The damage tests start from an intact image, change or cut
 * its bytes, and expect either a refusal with an error code or a dictionary that stays within its
 * file. Opening goes through the engine or straight through the dictionary class, while a
 * process-wide registry counts the users of each mapping, so tests also look there for mappings
 * left behind. The remaining tests decode pitch marks, samples and index tables whose expected
 * values follow from the description written.
 */
#include "engine/voice_dictionary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/voice_engine.h"
#include "tests/engine/engine_fixture.h"

namespace tovi {
namespace {

using testing::Get32;
using testing::Image;
using testing::MakeDescription;
using testing::Set16;
using testing::Set32;
using testing::TempFolder;
using testing::WriteBytes;

// Two units, each a run of phoneme names parted by spaces. Between them they hold voiced sounds,
// consonants and pauses.
const std::vector<std::string> kUnits = {"Q k A s A Q", "Q A N A Q"};

// Gives 0 when the engine opens and its error code otherwise. A successful open is closed again at
// once, so the reference counts checked afterwards show only what the open itself left behind.
int32_t OpenError(const std::string& path) {
    int32_t error = 0;
    VoiceEngine* engine = VoiceEngineOpen(path.c_str(), 0x8000, 1, &error, 0);
    if (engine != nullptr) {
        VoiceEngineClose(engine);
        return 0;
    }
    return error;
}

TEST(VoiceDictionaryHeader, RejectsEveryBadMarkWithDictionaryError) {
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
    };
    const Case cases[] = {
        {"format mark", 0x00, 0x81}, {"flags without bit 7", 0x01, 0x01},
        {"kind", 0x02, 2},           {"revision 1", 0x03, 1},
        {"layout mark 1", 0x54, 3},  {"layout mark 2", 0x55, 4},
        {"encoding 2", 0x56, 2},     {"encoding 4", 0x56, 4},
    };
    TempFolder folder;
    const std::vector<uint8_t> good = Image(MakeDescription(kUnits));
    // The unchanged image has to open first, or the refusals below would not show that the changed
    // byte caused them.
    ASSERT_EQ(OpenError(WriteBytes(folder.File("good.vsd"), good)), 0);
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so exactly one header byte differs from the good
        // file.
        std::vector<uint8_t> bad = good;
        bad[c.offset] = c.value;
        const std::string path = WriteBytes(folder.File("bad.vsd"), bad);
        EXPECT_EQ(OpenError(path), kVoiceBadDictionary) << c.what;
        // A refused open must also give up its mapping. Otherwise the file would stay mapped with
        // no engine to close it.
        EXPECT_EQ(MappedFileRegistry::Instance().ReferenceCount(path), 0)
            << c.what << " left mapped";
    }
}

TEST(VoiceDictionaryHeader, AcceptsLaterRevisionsAndReportsVoiceModeAsFailure) {
    TempFolder folder;
    std::vector<uint8_t> bytes = Image(MakeDescription(kUnits));
    // Revision 1 is refused in the test above, while a number as high as 7 is taken.
    bytes[0x03] = 7;
    EXPECT_EQ(OpenError(WriteBytes(folder.File("rev7.vsd"), bytes)), 0);
    bytes[0x01] = 0x80;  // voice mode 0: the file is valid, but no engine is built on it
    const std::string path = WriteBytes(folder.File("mode0.vsd"), bytes);
    // The two layers answer differently: the engine reports a general failure, yet the dictionary
    // opened by itself accepts the same file.
    EXPECT_EQ(OpenError(path), kVoiceFailure);
    VoiceDictionary dictionary;
    EXPECT_TRUE(dictionary.Open(path));
    // A missing file gives the same code as a damaged one, so the code alone does not tell a
    // caller which it was.
    EXPECT_EQ(OpenError(folder.File("missing.vsd")), kVoiceBadDictionary);
}

// A dictionary is outside input: a damaged one is refused as a whole and
// never read outside its mapping.
TEST(VoiceDictionaryDamage, TruncatedOrCorruptedFilesAreRefused) {
    TempFolder folder;
    const std::vector<uint8_t> good = Image(MakeDescription(kUnits));
    // The section offsets in the header count from its end at 0x100: a stored 0x40 means byte
    // 0x140 of the file.
    const uint32_t pitchAt = 0x100 + Get32(good, 0x20);
    const uint32_t unitAt = 0x100 + Get32(good, 0x10);
    const uint32_t indexAt = 0x100 + Get32(good, 0x08);
    struct Case {
        const char* what;
        // A plain function pointer takes only lambdas without captures, so the section positions
        // are passed as arguments.
        void (*damage)(std::vector<uint8_t>&, uint32_t pitchAt, uint32_t unitAt, uint32_t indexAt);
    };
    const Case cases[] = {
        {"header only", [](auto& b, auto, auto, auto) { b.resize(0x100); }},
        {"shorter than a header", [](auto& b, auto, auto, auto) { b.resize(0x80); }},
        {"cut inside the index tables",
         [](auto& b, auto, auto, uint32_t index) { b.resize(index + 40); }},
        {"cut inside the wave data", [](auto& b, auto, auto, auto) { b.resize(b.size() - 1000); }},
        {"unit table beyond the file",
         [](auto& b, auto, auto, auto) { Set32(b, 0x10, 0x7FFFFFF0); }},
        {"unit table size beyond the file",
         [](auto& b, auto, auto, auto) { Set32(b, 0x14, 0xFFFFFF00); }},
        {"pitch-mark size beyond the file",
         [](auto& b, auto, auto, auto) { Set32(b, 0x24, 0x10000000); }},
        {"pitch-mark section too short for its chains",
         [](auto& b, auto, auto, auto) { Set32(b, 0x24, 8); }},
        {"index tables beyond the file",
         [](auto& b, auto, auto, auto) { Set32(b, 0x08, 0xFFFFFFF0); }},
        {"wave data beyond the file",
         [](auto& b, auto, auto, auto) { Set32(b, 0x28, 0xFFFFFF00); }},
        {"unit entry count past the table",
         [](auto& b, auto, uint32_t unit, auto) { b[unit] = 200; }},
        {"entry with a phoneme index past 40",
         [](auto& b, auto, uint32_t unit, auto) { b[unit + 4] = 0xFC; }},
        {"entry pointing past the pitch marks",
         [](auto& b, auto, uint32_t unit, auto) { b[unit + 3] = 0xFF, b[unit + 4] |= 3; }},
        {"voiced record claiming 127 lengths",
         [](auto& b, uint32_t pitch, auto, auto) {
             // The first unit's "k" entry is a closure and a burst; the "A" after it is voiced.
             for (uint32_t at = pitch; at + 4 < b.size(); at += 1) {
                 // Both bits must be set, so 0x7f matches and 0x40 does not. The search moves byte
                 // by byte because it does not follow the record boundaries, and it stops at the
                 // first match.
                 if ((b[at + 3] & 0x60) == 0x60) {
                     b[at + 4] = 127;
                     return;
                 }
             }
         }},
        {"voiced periods beyond the wave data",
         [](auto& b, uint32_t pitch, auto, auto) {
             for (uint32_t at = pitch; at + 4 < b.size(); at += 1) {
                 if ((b[at + 3] & 0x60) == 0x60) {
                     b[at + 2] = 0x7F;  // start sample far past the end
                     return;
                 }
             }
         }},
        {"index link to a row that does not exist",
         [](auto& b, auto, auto, uint32_t index) { Set16(b, index + 4, 0x8000 | 0x3FFF); }},
        {"list end past the unit numbers",
         [](auto& b, auto, auto, uint32_t index) {
             // The index section opens with two little-endian 16-bit row counts.
             const uint32_t n = b[index] | b[index + 1] << 8, m = b[index + 2] | b[index + 3] << 8;
             // Rows of 41 and of 7 two-byte entries follow the four bytes of counts. With n = 2
             // and m = 1 that is 4 + 2 * (82 + 7), so k lies 182 bytes into the section.
             const uint32_t k = index + 4 + 2 * (n * 41 + m * 7);
             // The first list end sits four bytes after k. 65535 is far more than the members this
             // small dictionary has.
             Set16(b, k + 4, 0xFFFF);
         }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        c.damage(bad, pitchAt, unitAt, indexAt);
        const std::string path = WriteBytes(folder.File("damaged.vsd"), bad);
        EXPECT_EQ(OpenError(path), kVoiceBadDictionary) << c.what;
        VoiceDictionaryInfo info;
        // The buffer starts empty so that the check below can tell whether a message was written.
        char problem[128] = "";
        // Inspecting without an engine must reach the same verdict as opening, and say in words
        // what is wrong.
        EXPECT_EQ(VoiceDictionaryInspect(path.c_str(), &info, problem, sizeof problem),
                  kVoiceBadDictionary);
        EXPECT_STRNE(problem, "") << c.what;
        EXPECT_EQ(MappedFileRegistry::Instance().ReferenceCount(path), 0) << c.what;
    }
}

TEST(VoiceDictionaryDamage, EveryTruncationIsRefusedOrStaysWithinTheFile) {
    TempFolder folder;
    const std::vector<uint8_t> good = Image(MakeDescription({"Q k A Q"}));
    const uint32_t waveAt = 0x100 + Get32(good, 0x28);
    // The last phoneme is a pause, whose closure mark reads no samples: only
    // a cut into the samples that marks name must be refused.
    const size_t needed = good.size() - 2 * testing::kPhonemeSamples;
    // The odd step makes the cuts fall on both even and odd sizes, so some split a 16-bit value in
    // two. The first size, 0, is an empty file.
    for (size_t size = 0; size < good.size(); size += 7) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + long(size));
        VoiceDictionary dictionary;
        const bool opened = dictionary.Open(WriteBytes(folder.File("cut.vsd"), cut)).ok();
        // From this size on either outcome is allowed, and only the bound below applies.
        if (size < needed) {
            EXPECT_FALSE(opened) << size;
        }
        if (opened) {
            // The sample count must fit what is left of the file: with samples at byte 1000 and a
            // file of 1600 bytes, at most 300.
            EXPECT_LE(waveAt + 2 * dictionary.WaveSampleCount(), size);
        }
    }
}

// Random damage anywhere in a small file: opening either refuses it or
// yields a dictionary that unit selection can use without leaving the file.
TEST(VoiceDictionaryDamage, RandomByteDamageNeverReadsOutsideTheFile) {
    TempFolder folder;
    const std::vector<uint8_t> good = Image(MakeDescription({"Q k A s A Q", "Q A N A Q"}));
    const uint32_t waveAt = 0x100 + Get32(good, 0x28);
    // Only the first element is 150; the other 63 are zero.
    const int32_t pitch[64] = {150};
    uint32_t seed = 2024;
    // A linear congruential generator that relies on unsigned wrap-around. With its fixed seed, a
    // trial number in a failure names the same damage on every run.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    int refused = 0;
    for (int trial = 0; trial < 400; ++trial) {
        // Damage does not add up over the trials. Three single-bit flips are made in this copy,
        // and two of them may hit the same bit and cancel out.
        std::vector<uint8_t> bad = good;
        // Damage the tables (everything before the samples) where it matters.
        for (int k = 0; k < 3; ++k) bad[next() % waveAt] ^= uint8_t(1u << (next() % 8));
        const std::string path = WriteBytes(folder.File("random.vsd"), bad);
        int32_t error = 0;
        VoiceEngine* engine = VoiceEngineOpen(path.c_str(), 0x8000, 1, &error, 0);
        if (engine == nullptr) {
            ++refused;
            // Which code comes back depends on the byte hit: damage to the voice mode, for one,
            // leaves a valid dictionary that no engine is built on.
            EXPECT_TRUE(error == kVoiceBadDictionary || error == kVoiceFailure) << trial;
            continue;
        }
        PhonemeSequence* sequence = nullptr;
        ASSERT_EQ(PhonemeSequenceCreate(engine, &sequence), kVoiceOk);
        // "k A s A" occurs in the first unit and "A N A Q" in the second, so the selection has
        // reason to look into both.
        for (const char* name : {"k", "A", "s", "A", "N", "A", "Q"})
            PhonemeSequenceAdd(sequence, name, 4, pitch);
        // Damage that passed the opening checks may still make the selection fail. Returning
        // either of the two codes is enough; what must not happen is a read outside the mapping.
        const int32_t result = VoiceEngineSelectUnits(engine, sequence);
        EXPECT_TRUE(result == kVoiceOk || result == kVoiceFailure) << trial;
        PhonemeSequenceDestroy(sequence);
        VoiceEngineClose(engine);
    }
    // Guards the test itself: if no trial were refused, the damage would not be reaching anything
    // that matters.
    EXPECT_GT(refused, 0);
}

TEST(MappedFileRegistry, OpensOfOnePathShareOneMappingClosedOneByOne) {
    TempFolder folder;
    const std::string path =
        testing::WriteDictionary(folder, "shared.vsd", MakeDescription(kUnits));
    // The registry is shared by the whole process, so the test compares with the count found here
    // instead of assuming zero.
    const size_t before = MappedFileRegistry::Instance().MappedCount();
    int32_t error = 0;
    VoiceEngine* first = VoiceEngineOpen(path.c_str(), 0x8000, 1, &error, 0);
    // The same file by another spelling of its path.
    const std::string other = folder.File("./sub/../shared.vsd");
    // The second path goes through "sub", and the system resolves ".." only if that folder exists,
    // so it has to be made before the second open.
    std::filesystem::create_directory(folder.File("sub"));
    VoiceEngine* second = VoiceEngineOpen(other.c_str(), 0x8000, 1, &error, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Two opens add one mapping with two references, so the registry must recognise both spellings
    // as one file.
    EXPECT_EQ(MappedFileRegistry::Instance().MappedCount(), before + 1);
    EXPECT_EQ(MappedFileRegistry::Instance().ReferenceCount(path), 2);

    EXPECT_EQ(VoiceEngineClose(first), kVoiceOk);
    EXPECT_EQ(MappedFileRegistry::Instance().ReferenceCount(path), 1);
    // The other engine still reads its dictionary.
    PhonemeSequence* sequence = nullptr;
    ASSERT_EQ(PhonemeSequenceCreate(second, &sequence), kVoiceOk);
    const int32_t pitch[40] = {200};
    for (const char* name : {"k", "A", "s", "A", "Q"})
        ASSERT_EQ(PhonemeSequenceAdd(sequence, name, 10, pitch), 0);
    // Selecting units reads the dictionary, so this would fail if the first close had already
    // removed the shared mapping.
    EXPECT_EQ(VoiceEngineSelectUnits(second, sequence), kVoiceOk);
    EXPECT_EQ(VoiceEngineClose(second), kVoiceOk);
    EXPECT_EQ(MappedFileRegistry::Instance().ReferenceCount(path), 0);
    EXPECT_EQ(MappedFileRegistry::Instance().MappedCount(), before);
    // The sequence outlives the engine it was created with, and destroying it after the engine's
    // close must still succeed.
    EXPECT_EQ(PhonemeSequenceDestroy(sequence), kVoiceOk);
}

// Reads the marks of unit 0, entry 0 of a one-unit dictionary whose first
// entry carries `marks`.
PitchMarkList MarksOf(const TempFolder& folder, const std::vector<vsd::MarkRecord>& marks) {
    vsd::DictionaryDescription d = MakeDescription({"A A A"});
    // Only the first entry's marks are replaced; the rest of the unit stays as generated, which
    // keeps the file valid enough to open.
    d.units[0].entries[0].marks = marks;
    VoiceDictionary dictionary;
    PitchMarkList list;
    EXPECT_TRUE(dictionary.Open(testing::WriteDictionary(folder, "marks.vsd", d)));
    // The marks are found through the offset stored in the entry, the same way any entry leads to
    // its chain.
    EXPECT_TRUE(dictionary.ReadPitchMarks(dictionary.UnitEntry(0, 0)->pitchMarkOffset, list));
    return list;
}

TEST(VoiceDictionaryPitchMarks, DecodesVoicedUnvoicedAndClosureChains) {
    TempFolder folder;
    // k = 1 (two epochs) gives no mark; k = 3 (four epochs) gives two.
    PitchMarkList marks =
        MarksOf(folder, {vsd::VoicedMarks{{0, 90}}, vsd::VoicedMarks{{100, 190, 270, 360}}});
    // A mark needs two neighbouring periods. The epochs 0 and 90 enclose only one, while 100, 190,
    // 270 and 360 enclose 90, 80 and 90, which pair up as (90, 80) and (80, 90).
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].letter, 'W');
    EXPECT_EQ(marks[0].start, 100);
    EXPECT_EQ(marks[0].first, 90);
    EXPECT_EQ(marks[0].second, 80);
    EXPECT_EQ(marks[1].start, 190);  // t0 samples after the first
    EXPECT_EQ(marks[1].first, 80);
    EXPECT_EQ(marks[1].second, 90);

    // A leading closure takes its start from the mark after it.
    marks = MarksOf(folder, {vsd::ClosureMark{201}, vsd::BurstMark{500, 61}});
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].letter, 'Q');
    // A length is split into halves and the second takes the odd sample: 201 becomes 100 and 101,
    // and the burst's 61 becomes 30 and 31.
    EXPECT_EQ(marks[0].first, 100);
    EXPECT_EQ(marks[0].second, 101);
    EXPECT_EQ(marks[1].letter, 'P');
    EXPECT_EQ(marks[1].first, 30);
    EXPECT_EQ(marks[1].second, 31);
    // The closure stores no start of its own. It gets 439, the burst's start of 500 less the
    // burst's 61 samples.
    EXPECT_EQ(marks[0].start, 500 - 31 - 30);

    marks = MarksOf(folder, {vsd::UnvoicedMark{10, 300}});
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].letter, 'S');
    EXPECT_EQ(marks[0].start, 10);
    // Only the sum of the two halves is fixed here, not where the 300 samples are divided.
    EXPECT_EQ(marks[0].first + marks[0].second, 300);
}

TEST(VoiceDictionarySamples, DecodesEachEncoding) {
    // The top bit of a mu-law code gives the sign and the other bits are stored inverted, so 0x80
    // and 0x00 are the two extremes and 0xFF and 0x7F are both zero.
    EXPECT_EQ(MuLawToLinear(0x80), 32124);
    EXPECT_EQ(MuLawToLinear(0x00), -32124);
    EXPECT_EQ(MuLawToLinear(0xFF), 0);
    EXPECT_EQ(MuLawToLinear(0x7F), 0);

    TempFolder folder;
    for (auto encoding : {vsd::SampleEncoding::kLinear16, vsd::SampleEncoding::kMuLaw,
                          vsd::SampleEncoding::kMuLawSwapped}) {
        const vsd::DictionaryDescription d = MakeDescription(kUnits, encoding);
        std::vector<uint8_t> bytes = Image(d);
        const uint32_t waveAt = 0x100 + Get32(bytes, 0x28);
        // 0x80 under mu-law equals 0x08 under the nibble-swapped encoding.
        if (encoding == vsd::SampleEncoding::kMuLaw) bytes[waveAt] = 0x80;
        // The two halves of 0x08 change places to give 0x80, so both mu-law files must start with
        // the sample 32124.
        if (encoding == vsd::SampleEncoding::kMuLawSwapped) bytes[waveAt] = 0x08;
        // A decode buffer size far below what one read asks for: decoding
        // never depends on it.
        Set32(bytes, 0x64, 64);
        VoiceDictionary dictionary;
        ASSERT_TRUE(dictionary.Open(WriteBytes(folder.File("enc.vsd"), bytes)));
        const uint32_t total = dictionary.WaveSampleCount();
        ASSERT_GT(total, 4000u);
        std::vector<int16_t> samples(total);
        // The first argument is a byte offset and the second a byte count, two for each decoded
        // sample.
        ASSERT_TRUE(dictionary.ReadSamples(0, total * 2, samples.data()));
        const std::vector<int16_t>& source = d.units[0].samples;
        if (encoding == vsd::SampleEncoding::kLinear16) {
            // The first unit's samples lie at the start of the wave data, so they can be compared
            // without an offset. The second unit's come after them.
            EXPECT_TRUE(std::equal(source.begin(), source.end(), samples.begin()));
        } else {
            EXPECT_EQ(samples[0], 32124);
            // Sample 0 was patched and is checked above. The step of 37 takes a spread of the
            // others.
            for (uint32_t i = 1; i < total; i += 37) {
                const uint8_t b = bytes[waveAt + i];
                // Swapping turns 0x3A into 0xA3: the shifts give 0x3A3 as an int, and the cast
                // drops the upper digit.
                const uint8_t code =
                    encoding == vsd::SampleEncoding::kMuLaw ? b : uint8_t(b << 4 | b >> 4);
                ASSERT_EQ(samples[i], MuLawToLinear(code)) << i;
            }
        }
        // Offsets and counts are in 16-bit terms whatever the encoding.
        int16_t two[2];
        // Byte offset 200 is sample 100 and 4 bytes are two samples, even where the file stores
        // one byte for each.
        ASSERT_TRUE(dictionary.ReadSamples(2 * 100, 4, two));
        EXPECT_EQ(two[0], samples[100]);
        EXPECT_EQ(two[1], samples[101]);
        // The last sample can be read alone, but a read that starts there and asks for two must be
        // refused whole.
        EXPECT_TRUE(dictionary.ReadSamples(2 * (total - 1), 2, two));
        EXPECT_FALSE(dictionary.ReadSamples(2 * (total - 1), 4, two));
        // Added in 32 bits to a wave start of 0x100 or more, this offset would wrap round to a
        // small position that looks valid, so the range check must not be fooled by the sum.
        EXPECT_FALSE(dictionary.ReadSamples(0xFFFFFFF0u, 4, two));
    }
}

TEST(VoiceDictionaryTables, UnitsAmplitudesAndIndexTablesReadBack) {
    TempFolder folder;
    vsd::DictionaryDescription d = MakeDescription({});
    // The numbers are the amplitudes of the entries in order, so 1235 belongs to entry 2, the "A".
    d.units.push_back(testing::MakeUnit("Q k A Q", {0, 0, 1235, 0}));
    d.units.push_back(testing::MakeUnit("Q A N A Q", {0, 0, 777, 0, 0}));
    VoiceDictionary dictionary;
    ASSERT_TRUE(dictionary.Open(testing::WriteDictionary(folder, "tables.vsd", d)));
    ASSERT_EQ(dictionary.UnitCount(), 2u);
    EXPECT_EQ(dictionary.EntryCount(1), 5u);
    // A unit number past the end gives a count of 0, and an entry number past the end gives an
    // empty optional, so callers can probe without checking the range first.
    EXPECT_EQ(dictionary.EntryCount(2), 0u);
    EXPECT_EQ(dictionary.UnitEntry(0, 1)->phonemeId, kPhK);
    EXPECT_FALSE(dictionary.UnitEntry(0, 4).has_value());
    EXPECT_EQ(dictionary.GetEntryAmplitude(0, 2), 1235);
    EXPECT_EQ(dictionary.GetEntryAmplitude(1, 2), 777);
    EXPECT_FALSE(dictionary.GetEntryAmplitude(1, 5).has_value());

    // The filler 0xEE makes the zero after the last phoneme meaningful: it must have been written.
    // There is room for four rows, but only the two units count in the result.
    std::vector<uint8_t> rows(4 * VoiceDictionary::kPhonemeRowBytes, 0xEE);
    EXPECT_EQ(dictionary.FillUnitPhonemes(rows.data(), 4), 2);
    const uint8_t* row1 = rows.data() + VoiceDictionary::kPhonemeRowBytes;
    EXPECT_EQ(std::vector<uint8_t>(row1, row1 + 6),
              (std::vector<uint8_t>{kPhQ, kPhA, kPhN, kPhA, kPhQ, 0}));

    IndexTables index;
    ASSERT_TRUE(dictionary.LoadIndexTables(index));
    // The triple (Q, k, A) is found through the consonant link of (Q, k).
    const uint16_t pair = index.Left(0, kPhK - kPhQ);
    // An entry packs a kind and a value into 16 bits. For a link the value is a row of the next
    // table, for a leaf it is a list number.
    ASSERT_EQ(pair & vsd::kEntryKindMask, vsd::kEntryLinkConsonant);
    const uint16_t leaf = index.Consonant(pair & vsd::kEntryValueMask, kPhA - kPhA);
    ASSERT_EQ(leaf & vsd::kEntryKindMask, vsd::kEntryLeaf);
    const auto [begin, end] = index.ListRange(leaf & vsd::kEntryValueMask);
    // "Q k A" occurs once in the two units, so its list has one member: unit 0, with entry 0 as
    // the first phoneme of the triple.
    ASSERT_EQ(end - begin, 1u);
    EXPECT_EQ(index.unitNumbers[begin], 0);
    EXPECT_EQ(index.entryNumbers[begin], 0);
}

TEST(VoiceDictionaryTables, ListRangesCarryTheSplitOffset) {
    IndexTables index;
    // Ends from list 2 on are stored less 65500, so 100 stands for 65600 and 200 for 65700. A list
    // begins where the one before it ends, so list 2 starts at 65000, an end that carries no
    // offset.
    index.ends = {10, 65000, 100, 200};
    index.split = 2;
    EXPECT_EQ(index.ListRange(0), std::make_pair(0u, 10u));
    EXPECT_EQ(index.ListRange(1), std::make_pair(10u, 65000u));
    EXPECT_EQ(index.ListRange(2), std::make_pair(65000u, 65600u));
    EXPECT_EQ(index.ListRange(3), std::make_pair(65600u, 65700u));
}

// Over 65535 list members: the stored ends pass 65535 and carry the 65500
// offset from the split list on. Every member of a list must then still name
// the list's own triple.
TEST(VoiceDictionaryTables, ListsPastTheSplitNameTheirOwnTriples) {
    const char* const kVoiced[] = {"A", "I", "U", "E", "O", "N"};
    vsd::DictionaryDescription d;
    uint32_t seed = 12345;
    // Each unit has 253 random phonemes between two pauses, 255 entries and so 253 triples. 300
    // units give 75900 triples, well past what a 16-bit end can hold.
    for (int u = 0; u < 300; ++u) {
        std::string names = "Q";
        for (int e = 0; e < 253; ++e) {
            seed = seed * 1103515245u + 12345u;
            // The upper bits are used because the low bits of such a generator repeat after a
            // short cycle.
            names += std::string(" ") + kVoiced[(seed >> 16) % 6];
        }
        d.units.push_back(testing::MakeUnit(names + " Q", {}, 20));
    }
    TempFolder folder;
    VoiceDictionary dictionary;
    ASSERT_TRUE(dictionary.Open(testing::WriteDictionary(folder, "split.vsd", d)));
    IndexTables index;
    ASSERT_TRUE(dictionary.LoadIndexTables(index));
    ASSERT_GT(index.unitNumbers.size(), 65535u);
    // Without a split inside the list range no stored end would carry the offset, and the checks
    // below would not test it.
    ASSERT_LT(index.split, index.ListCount());

    uint32_t covered = 0;
    for (uint32_t k = 0; k < index.ListCount(); ++k) {
        const auto [begin, end] = index.ListRange(k);
        ASSERT_LE(begin, end) << k;
        // Together with the comparison after the loop, this sum shows that the lists account for
        // as many members as there are.
        covered += end - begin;
        for (uint32_t j = begin; j < end; ++j) {
            // An entry number names the first phoneme of its triple, so three entries in a row are
            // compared with those of the list's first member. A range shifted by a wrong offset
            // would take in members of other lists and show up here.
            for (int x = 0; x < 3; ++x) {
                const auto head =
                    dictionary.UnitEntry(index.unitNumbers[begin], index.entryNumbers[begin] + x);
                const auto member =
                    dictionary.UnitEntry(index.unitNumbers[j], index.entryNumbers[j] + x);
                ASSERT_TRUE(head && member) << k;
                ASSERT_EQ(member->phonemeId, head->phonemeId) << "list " << k << " member " << j;
            }
        }
    }
    EXPECT_EQ(covered, index.unitNumbers.size());
}

}  // namespace
}  // namespace tovi
