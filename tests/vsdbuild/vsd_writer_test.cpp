/*
 * Builds small dictionaries in memory, lets the writer turn them into an image and checks that
 * image through the reader, so that both are held to one layout. MakeUnit gives units whose sample
 * values and epochs follow from their position; MakeDictionary and Read wrap the two ends of the
 * trip. The index tests need no samples and send phoneme lists straight through BuildIndexTables,
 * SerializeIndexTables and IndexReader. The closing tests spoil a valid dictionary in one place at
 * a time and check the error text, then check that a failed file write leaves the directory as it
 * was.
 */
#include "tools/vsdbuild/vsd_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/vsdbuild/vsd_index.h"
#include "tools/vsdbuild/vsd_reader.h"

namespace tovi::vsd {
namespace {

// Phoneme IDs as plain numbers. Q is the pause that MakeUnit turns into a closure. QQ never occurs
// inside a unit here and serves only as a lookup key that must fall back to the Q column.
constexpr uint8_t Q = 54, A = 55, I = 56, O = 59, N = 62, k = 92, s = 88, QQ = 94;

// G.711 mu-law decoding, written out independently of the encoder under test.
int DecodeMuLaw(uint8_t byte) {
    // The stored byte is the complement of the code, so it is inverted first; the cast cuts the
    // promoted int back to eight bits.
    const int x = static_cast<uint8_t>(~byte);
    // The low nibble is the step, the next three bits are the segment, and 132 is the bias. For
    // byte 0x80, x is 0x7F, so ((15 << 3) + 132) << 7 = 32256, and less 132 that is 32124.
    const int magnitude = ((((x & 0x0F) << 3) + 132) << ((x >> 4) & 7)) - 132;
    return (x & 0x80) ? -magnitude : magnitude;
}

// A unit whose entries are 160 samples each: pauses as closures, the rest
// voiced with 80-sample periods; samples are a ramp so that positions show.
UnitDescription MakeUnit(const std::vector<uint8_t>& phonemes) {
    UnitDescription unit;
    const uint32_t perEntry = 160;
    unit.samples.resize(phonemes.size() * perEntry);
    // Steps of 7 keep neighbouring samples distinct, and the values fit in 16 bits for the short
    // units used here: five entries give 800 samples, from -3000 up to 799 * 7 - 3000 = 2593.
    for (size_t i = 0; i < unit.samples.size(); ++i)
        unit.samples[i] = static_cast<int16_t>(i * 7 - 3000);
    for (size_t e = 0; e < phonemes.size(); ++e) {
        EntryDescription entry;
        entry.phonemeId = phonemes[e];
        entry.startSample = static_cast<uint32_t>(e * perEntry);
        entry.endSample = entry.startSample + perEntry;
        if (phonemes[e] == Q) {
            entry.marks.push_back(ClosureMark{perEntry});
        } else {
            // Three epochs bound two periods, and the last epoch lies on the entry's end, which is
            // the next entry's start. Entry 1 gets 160, 240 and 320.
            entry.marks.push_back(
                VoicedMarks{{entry.startSample, entry.startSample + 80, entry.startSample + 160}});
        }
        unit.entries.push_back(entry);
    }
    return unit;
}

DictionaryDescription MakeDictionary(std::vector<std::vector<uint8_t>> units) {
    DictionaryDescription d;
    for (const auto& p : units) d.units.push_back(MakeUnit(p));
    return d;
}

DictionaryReader Read(const DictionaryImage& image) {
    auto reader = DictionaryReader::Parse(image.bytes);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns a reader.
    EXPECT_TRUE(reader.ok()) << reader.error().message;
    return reader.value();
}

TEST(VsdWriter, HeaderCarriesTheFormatMarksAndChosenSettings) {
    DictionaryDescription d = MakeDictionary({{Q, k, A, Q}});
    d.encoding = SampleEncoding::kMuLawSwapped;
    d.deemphasis = 0xE666;
    d.voiceMode = 2;
    d.sampleRateHz = 22050;
    auto image = BuildDictionaryImage(d);
    ASSERT_TRUE(image.ok()) << image.error().message;
    const auto& b = image.value().bytes;
    EXPECT_EQ(b[0x00], 0x80);
    EXPECT_EQ(b[0x01], 0x82);
    EXPECT_EQ(b[0x02], 3);
    EXPECT_EQ(b[0x03], 2);
    EXPECT_EQ(b[0x54], 2);
    EXPECT_EQ(b[0x55], 5);
    EXPECT_EQ(b[0x56], 3);
    EXPECT_EQ(b[0x58], 64);  // rate values 1.0
    // Two bytes, the low one first: 0x66 at 0x62 and 0xE6 at 0x63.
    EXPECT_EQ(b[0x62] | b[0x63] << 8, 0xE666);
    const uint32_t decodeBytes = b[0x64] | b[0x65] << 8 | b[0x66] << 16 | b[0x67] << 24;
    EXPECT_GE(decodeBytes, 16384u);
    const DictionaryReader r = Read(image.value());
    EXPECT_EQ(r.SampleRateHz(), 22050u);
    // Sections follow each other from 0x100 on; the wave data runs to the end.
    EXPECT_EQ(r.WaveBytes(), d.units[0].samples.size());
}

TEST(VsdWriter, SamplesOfEachEncodingDecodeBackToTheUnit) {
    DictionaryDescription d = MakeDictionary({{Q, k, A, Q}, {Q, s, O, N, Q}});
    // The samples of both units joined in order, which is how they must lie in the wave data.
    std::vector<int> original;
    for (const auto& u : d.units)
        original.insert(original.end(), u.samples.begin(), u.samples.end());
    for (SampleEncoding encoding :
         {SampleEncoding::kLinear16, SampleEncoding::kMuLaw, SampleEncoding::kMuLawSwapped}) {
        SCOPED_TRACE(static_cast<int>(encoding));
        d.encoding = encoding;
        d.deemphasis = 58982;  // 0.9
        auto image = BuildDictionaryImage(d);
        ASSERT_TRUE(image.ok()) << image.error().message;
        const DictionaryReader r = Read(image.value());
        const uint8_t* w = r.WaveData();
        // The filter state starts at 0 for each encoding and runs on across the border between the
        // two units, where the ramp jumps from 1473 back to -3000.
        int previous = 0;
        for (size_t i = 0; i < original.size(); ++i) {
            int decoded = 0;
            // Linear samples must come back exactly, so this case skips the tolerance check below.
            if (encoding == SampleEncoding::kLinear16) {
                decoded = static_cast<int16_t>(w[2 * i] | w[2 * i + 1] << 8);
                ASSERT_EQ(decoded, original[i]) << i;
                continue;
            }
            if (encoding == SampleEncoding::kMuLaw) {
                decoded = DecodeMuLaw(w[i]);
            } else {
                // The engine's output stage: y = x + ((C * y_prev) >> 16).
                decoded = std::clamp(DecodeMuLaw(SwapNibbles(w[i])) + ((58982 * previous) >> 16),
                                     -32768, 32767);
                // The feedback uses the decoded value and not the original, so quantisation errors
                // carry over into the next sample. The product 58982 * 32768 is about 1.93 billion
                // and still fits in an int.
                previous = decoded;
            }
            // mu-law keeps about 1/32 of the magnitude; de-emphasis adds a little on top.
            ASSERT_LE(std::abs(decoded - original[i]), std::abs(original[i]) / 16 + 40) << i;
        }
    }
}

TEST(VsdWriter, MuLawMatchesG711) {
    EXPECT_EQ(EncodeMuLaw(0), 0xFF);
    EXPECT_EQ(EncodeMuLaw(32124), 0x80);
    EXPECT_EQ(EncodeMuLaw(32767), 0x80);  // magnitude limited to 32635
    // -32768 has no positive counterpart in 16 bits, so its magnitude has to be taken in a wider
    // type before the limit applies.
    EXPECT_EQ(EncodeMuLaw(-32768), 0x00);
    EXPECT_EQ(SwapNibbles(0x80), 0x08);
    // Every code decodes back to itself, and every sample to its nearest level.
    for (int byte = 0; byte < 256; ++byte) {
        if (byte == 0x7F) continue;  // "negative zero" decodes to 0, which encodes as 0xFF
        EXPECT_EQ(EncodeMuLaw(static_cast<int16_t>(DecodeMuLaw(static_cast<uint8_t>(byte)))), byte);
    }
    // The reference is clamped because the encoder limits louder input. The last step is 32766,
    // which decodes to 32124; against 32635 that is off by 511, within the allowed 32766 / 32 + 8
    // = 1031.
    for (int x = -32768; x <= 32767; x += 7) {
        const int back = DecodeMuLaw(EncodeMuLaw(static_cast<int16_t>(x)));
        ASSERT_LE(std::abs(back - std::clamp(x, -32635, 32635)), std::abs(x) / 32 + 8) << x;
    }
}

TEST(VsdWriter, UnitTableAndPitchMarkChainsRoundTrip) {
    UnitDescription unit;
    // Silent samples make a measured amplitude 0, so the 1234 read back for the vowel can only
    // come from its description.
    unit.samples.assign(40000, 0);
    std::vector<uint32_t> epochs;
    for (uint32_t e = 100; e <= 100 + 299 * 97; e += 97) epochs.push_back(e);  // 300 epochs
    // This entry stands at both ends of the unit, so the last one points back to samples 0 to 100.
    // Entries therefore need not follow each other in the samples.
    EntryDescription pause{Q, {ClosureMark{100}}, 0, 100, std::nullopt};
    EntryDescription plosive{k, {ClosureMark{500}, BurstMark{600, 300}}, 100, 900, std::nullopt};
    EntryDescription vowel{A, {VoicedMarks{epochs}}, 900, 30000, uint16_t{1234}};
    EntryDescription fricative{s, {UnvoicedMark{30000, 1500}}, 30000, 31500, std::nullopt};
    unit.entries = {pause,
                    plosive,
                    vowel,
                    fricative,
                    {A, {VoicedMarks{{31500, 31600, 31700}}}, 31500, 31700, {}},
                    pause};
    DictionaryDescription d;
    d.units = {MakeUnit({Q, A, Q}), unit};
    auto image = BuildDictionaryImage(d);
    ASSERT_TRUE(image.ok()) << image.error().message;
    const DictionaryReader r = Read(image.value());
    ASSERT_EQ(r.UnitPhonemes().size(), 2u);
    EXPECT_EQ(r.UnitPhonemes()[1], (std::vector<uint8_t>{Q, k, A, s, A, Q}));
    // Stored positions count from the start of all wave data, so marks of the second unit move up
    // by 480: the burst at 600 becomes 1080. A closure holds a length and not a position, so its
    // 500 stays.
    const uint32_t base = 3 * 160;  // the first unit's samples come first

    auto plosiveMarks = r.Marks(1, 1);
    ASSERT_EQ(plosiveMarks.size(), 2u);
    EXPECT_EQ(plosiveMarks[0].type, MarkType::kClosure);
    EXPECT_EQ(plosiveMarks[0].value, 500u);
    EXPECT_EQ(plosiveMarks[1].type, MarkType::kBurst);
    EXPECT_EQ(plosiveMarks[1].value, base + 600);
    EXPECT_EQ(plosiveMarks[1].lengths, std::vector<int16_t>{300});

    // 300 epochs are more than one record's 127 lengths: the records overlap by
    // one period so that every inner epoch is the centre of exactly one mark.
    auto voiced = r.Marks(1, 2);
    // 300 epochs bound 299 periods. Full records of 127 lengths that share one period add 126
    // centres each, and 126 + 126 + 46 = 298 inner epochs, so three records are the least.
    ASSERT_GE(voiced.size(), 3u);
    std::vector<uint32_t> centres;
    for (const StoredMark& m : voiced) {
        ASSERT_EQ(m.type, MarkType::kVoiced);
        ASSERT_LE(m.lengths.size(), 127u);
        uint32_t start = m.value;
        // The last length is left out, as its end has no following period in this record. That end
        // is the first centre of the next record, or the final epoch, which is no centre.
        for (size_t j = 0; j + 1 < m.lengths.size(); ++j) {
            start += m.lengths[j];
            centres.push_back(start - base);
        }
    }
    EXPECT_EQ(centres, std::vector<uint32_t>(epochs.begin() + 1, epochs.end() - 1));

    auto unvoiced = r.Marks(1, 3);
    ASSERT_EQ(unvoiced.size(), 1u);
    EXPECT_EQ(unvoiced[0].type, MarkType::kUnvoiced);
    EXPECT_EQ(unvoiced[0].value, base + 30000);
    EXPECT_EQ(r.Amplitude(1, 2), 1234);
    EXPECT_EQ(r.Amplitude(1, 0), 0);  // silence measured
}

TEST(VsdWriter, AmplitudeIsTheRmsOfTheEntrysStretch) {
    UnitDescription unit = MakeUnit({Q, A, A, Q});
    // Both signs have the same square, so the root mean square is 2000 although the plain mean is
    // 0.
    for (size_t i = 160; i < 320; ++i) unit.samples[i] = (i % 2) ? 2000 : -2000;
    for (size_t i = 320; i < 480; ++i) unit.samples[i] = (i % 4 == 0) ? 4000 : 0;
    DictionaryDescription d;
    d.units = {unit};
    auto image = BuildDictionaryImage(d);
    ASSERT_TRUE(image.ok());
    const DictionaryReader r = Read(image.value());
    EXPECT_EQ(r.Amplitude(0, 1), 2000);
    EXPECT_EQ(r.Amplitude(0, 2), 2000);  // sqrt(4000^2 / 4)
}

TEST(VsdIndex, TriplesPairsAndThePauseColumns) {
    // unit 0: Q k A N Q     unit 1: Q A k A Q     unit 2: Q k A Q
    auto tables = BuildIndexTables({{Q, k, A, N, Q}, {Q, A, k, A, Q}, {Q, k, A, Q}});
    ASSERT_TRUE(tables.ok()) << tables.error().message;
    const auto bytes = SerializeIndexTables(tables.value());
    auto index = IndexReader::Parse(bytes.data(), bytes.size());
    ASSERT_TRUE(index.ok()) << index.error().message;
    const IndexReader& x = index.value();
    using M = std::vector<ListMember>;
    // A member is the unit and the entry of the triple's first phoneme. Q k A opens units 0 and 2,
    // which gives {0, 0} and {2, 0}.
    EXPECT_EQ(x.Triple(Q, k, A), (M{{0, 0}, {2, 0}}));
    EXPECT_EQ(x.Triple(k, A, N), (M{{0, 1}}));
    EXPECT_EQ(x.Triple(A, k, A), (M{{1, 1}}));           // (V, C) links to a consonant-table row
    EXPECT_EQ(x.Triple(k, A, QQ), (M{{1, 2}, {2, 1}}));  // QQ falls back to the Q column
    EXPECT_TRUE(x.Triple(k, A, I).empty());
    EXPECT_TRUE(x.Triple(N, Q, A).empty());  // the pair (N, Q) ends unit 0: no third phoneme
    // A pair whose second phoneme is a vowel, N or pause links to a left-table
    // row: all its leaves, in column order, are pair candidates. (A, k) links
    // to a consonant-table row and gives none.
    EXPECT_EQ(x.Pair(k, A), (M{{1, 2}, {2, 1}, {0, 1}}));
    EXPECT_TRUE(x.Pair(A, k).empty());
    EXPECT_EQ(x.Pair(Q, A), (M{{1, 0}}));
    EXPECT_EQ(x.Pair(A, N), (M{{0, 2}}));
}

TEST(VsdIndex, ListEndsPastSixteenBitsUseTheSplitOffset) {
    // 300 units of 240 entries give a list of 70680 (A, A, A) members that
    // crosses 65535 (it is the split list) and small lists after it.
    std::vector<std::vector<uint8_t>> units;
    for (int u = 0; u < 300; ++u) {
        std::vector<uint8_t> p(240, A);
        p.front() = Q;
        p.back() = Q;
        if (u < 40) p[100] = I;  // 40 members each of (A, A, I), (A, I, A), (I, A, A)
        units.push_back(p);
    }
    auto tables = BuildIndexTables(units);
    ASSERT_TRUE(tables.ok()) << tables.error().message;
    const auto bytes = SerializeIndexTables(tables.value());
    auto index = IndexReader::Parse(bytes.data(), bytes.size());
    ASSERT_TRUE(index.ok());
    const IndexReader& x = index.value();
    EXPECT_GT(x.CandidateCount(), 65535u);
    EXPECT_LT(tables.value().split, x.ListCount());
    uint32_t total = 0;
    // The loop variable hides the phoneme constant k. Each unit has 238 triples, 71400 in all, and
    // reading back every list checks the ends on both sides of the split.
    for (uint32_t k = 0; k < x.ListCount(); ++k) total += static_cast<uint32_t>(x.List(k).size());
    EXPECT_EQ(total, x.CandidateCount());
    const auto aai = x.Triple(A, A, I), iaa = x.Triple(I, A, A), aaq = x.Triple(A, A, Q);
    EXPECT_EQ(aai.size(), 40u);
    EXPECT_EQ(iaa.size(), 40u);
    EXPECT_EQ(aaq.size(), 300u);
    for (const ListMember& m : aai) EXPECT_EQ(m.entry, 98);
    for (const ListMember& m : iaa) EXPECT_EQ(m.entry, 100);
    EXPECT_EQ(aaq.back(), (ListMember{299, 237}));
    // The first two lists end at 300 and 600. The third runs to 71280 and so crosses 65535, which
    // makes its index the split.
    EXPECT_EQ(tables.value().split, 2);  // after (Q, A, A) and (A, A, Q)
}

TEST(VsdWriter, BadDescriptionsFailWithOneMessage) {
    // One way to spoil a valid dictionary, with a piece of the message it must produce. The
    // lambdas capture nothing, so they convert to a plain function pointer.
    struct Case {
        const char* name;
        void (*spoil)(DictionaryDescription&);
        const char* message;
    };
    const Case cases[] = {
        {"no units", [](DictionaryDescription& d) { d.units.clear(); }, "at least one unit"},
        {"encoding 2", [](DictionaryDescription& d) { d.encoding = SampleEncoding{2}; },
         "encoding"},
        {"unknown phoneme", [](DictionaryDescription& d) { d.units[0].entries[1].phonemeId = 95; },
         "unit 0 entry 1: phoneme ID"},
        {"consonant before pause",
         [](DictionaryDescription& d) {
             // The unit becomes Q k Q Q, with a pause straight after a consonant.
             d.units[0].entries[2].phonemeId = Q;
             d.units[0].entries[1].phonemeId = k;
         },
         "followed by"},
        {"burst past the samples",
         [](DictionaryDescription& d) {
             // The burst would end at sample 700, while the unit has only 640.
             d.units[0].entries[1].marks = {BurstMark{600, 100}};
         },
         "unit 0 entry 1: burst past"},
        {"falling epochs",
         [](DictionaryDescription& d) {
             // Epochs have to rise, and these go back from 200 to 100.
             d.units[0].entries[1].marks = {VoicedMarks{{200, 100}}};
         },
         "epochs"},
        {"stretch past the samples",
         [](DictionaryDescription& d) { d.units[0].entries[3].endSample = 641; },
         "unit 0 entry 3: stretch to measure"},
        {"no marks", [](DictionaryDescription& d) { d.units[0].entries[2].marks.clear(); },
         "unit 0 entry 2: no pitch marks"},
        {"too many units", [](DictionaryDescription& d) { d.units.resize(1025, d.units[0]); },
         "at most 1024"},
        {"only pairs", [](DictionaryDescription& d) { d.units[0].entries.resize(2); },
         "index tables would be empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built afresh for each case, so that no change carries over into the next one.
        DictionaryDescription d = MakeDictionary({{Q, A, O, Q}});
        c.spoil(d);
        auto image = BuildDictionaryImage(d);
        ASSERT_FALSE(image.ok());
        EXPECT_NE(image.error().message.find(c.message), std::string::npos)
            << image.error().message;
    }
}

TEST(VsdWriter, FailedWriteKeepsThePreviousFileAndLeavesNoTemporary) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(TOVI_BUILD_DIR) / "test-vsdwriter";
    // Leftovers of an earlier run would upset the count of directory entries at the end.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = (dir / "voice.vsd").string();

    auto written = WriteDictionaryFile(path, MakeDictionary({{Q, k, A, Q}}));
    ASSERT_TRUE(written.ok()) << written.error().message;
    EXPECT_EQ(fs::file_size(path), written.value().fileBytes);
    const auto before = fs::file_size(path);

    DictionaryDescription bad = MakeDictionary({{Q, k, A, Q}});
    // The first failing write has an entry without pitch marks. The second has a valid description
    // but names a directory that does not exist.
    bad.units[0].entries[0].marks.clear();
    EXPECT_FALSE(WriteDictionaryFile(path, bad).ok());
    EXPECT_FALSE(WriteDictionaryFile((dir / "missing" / "voice.vsd").string(),
                                     MakeDictionary({{Q, k, A, Q}}))
                     .ok());
    EXPECT_EQ(fs::file_size(path), before);
    // Only voice.vsd may remain. A temporary file, or a newly made "missing" directory, would
    // raise the count to 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tovi::vsd
