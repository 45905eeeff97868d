/*
 * Turns a dictionary description into the bytes of a file and writes them out.
 * BuildDictionaryImage checks the units and entries while it fills the unit, amplitude and
 * pitch-mark tables; AppendChain turns an entry's marks into stored records, and the collected
 * phoneme lists then go to BuildIndexTables. Two running values tie the steps together: `base`,
 * the current unit's first sample in the wave data, and `longestSegment`, which sets the decode
 * buffer size. AppendWave has to visit the units in the same order, or the stored positions would
 * point at other samples.
 */
#include "tools/vsdbuild/vsd_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "foundation/atomic_file.h"
#include "tools/vsdbuild/vsd_index.h"

namespace tovi::vsd {
namespace {

constexpr size_t kMaxRecordLengths = 127;          // a W record's count is a signed byte
constexpr uint32_t kMinDecodeBufferBytes = 16384;  // the renderer's 8192-sample segments

void PutU8(std::vector<uint8_t>& out, uint8_t v) {
    out.push_back(v);
}
void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Overwrites bytes in place and does not grow the vector, so `at` and the byte after it must
// already exist; the header is sized before its fields are set.
void SetU16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void SetU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string Where(size_t unit, size_t entry) {
    return "unit " + std::to_string(unit) + " entry " + std::to_string(entry) + ": ";
}

// The mask keeps an oversized value from spilling into the type and more bits; AppendChain refuses
// such values beforehand, so no position is silently cut.
uint32_t RecordWord(MarkType type, uint32_t value, bool more) {
    return (more ? kMarkMoreBit : 0u) | (static_cast<uint32_t>(type) << kMarkTypeShift) |
           (value & kMarkValueMask);
}

// Appends one entry's chain; positions are moved by `base` (the unit's first
// sample in the wave data). Returns an error text, empty on success.
// `longestSegment` grows to the longest segment the renderer may load.
std::string AppendChain(const UnitDescription& unit, const EntryDescription& entry, uint32_t base,
                        std::vector<uint8_t>& out, uint32_t& longestSegment) {
    // Held in 64 bits, like the sums compared with it, so that start + length cannot wrap: a start
    // of 4294967295 with length 10 has to fail rather than come out as 9.
    const auto unitSamples = static_cast<uint64_t>(unit.samples.size());
    // Expand voiced runs into records first, so that the "more" bit is known.
    struct Record {
        MarkType type;
        uint32_t value;
        std::vector<int16_t> lengths;  // P/S: one; W: k
    };
    std::vector<Record> records;
    for (const MarkRecord& mark : entry.marks) {
        if (const auto* q = std::get_if<ClosureMark>(&mark)) {
            if (q->lengthSamples > kMarkValueMask) return "closure longer than 2^29 samples";
            records.push_back({MarkType::kClosure, q->lengthSamples, {}});
        } else if (const auto* p = std::get_if<BurstMark>(&mark)) {
            if (p->lengthSamples == 0 || p->lengthSamples > 32767)
                return "burst length not 1..32767";
            if (p->startSample + uint64_t{p->lengthSamples} > unitSamples)
                return "burst past the unit's samples";
            records.push_back({MarkType::kBurst,
                               base + p->startSample,
                               {static_cast<int16_t>(p->lengthSamples)}});
            longestSegment = std::max<uint32_t>(longestSegment, p->lengthSamples);
        } else if (const auto* s = std::get_if<UnvoicedMark>(&mark)) {
            if (s->lengthSamples == 0 || s->lengthSamples > 32767)
                return "unvoiced length not 1..32767";
            if (s->startSample + uint64_t{s->lengthSamples} > unitSamples)
                return "unvoiced stretch past the unit's samples";
            records.push_back({MarkType::kUnvoiced,
                               base + s->startSample,
                               {static_cast<int16_t>(s->lengthSamples)}});
            longestSegment = std::max<uint32_t>(longestSegment, s->lengthSamples);
        } else {
            const auto& epochs = std::get<VoicedMarks>(mark).epochSamples;
            if (epochs.size() < 2) return "voiced run needs at least two epochs";
            // Testing the last epoch is enough because the loop below refuses epochs that do not
            // increase. An epoch equal to the sample count is allowed: it closes the last period
            // just past the final sample.
            if (epochs.back() > unitSamples) return "voiced run past the unit's samples";
            for (size_t i = 1; i < epochs.size(); ++i) {
                if (epochs[i] <= epochs[i - 1] || epochs[i] - epochs[i - 1] > 32767) {
                    return "voiced epochs not increasing by 1..32767 samples";
                }
                // A mark on an inner epoch spans the period on either side of it: epochs 0, 100,
                // 210, 300 give spans of 210 and 200, so 210 counts. epochs[i + 1] is not yet
                // checked here, but if the difference wraps, the next pass fails the run anyway.
                if (i + 1 < epochs.size()) {
                    longestSegment = std::max(longestSegment, epochs[i + 1] - epochs[i - 1]);
                }
            }
            // A record over epochs[i..i+k] marks the inner epochs i+1..i+k-1;
            // the next one starts one epoch back so that no mark is lost.
            size_t i = 0;
            // With 200 epochs the first record takes k = 127 lengths over epochs 0..127 and marks
            // 1..126. The next starts at i = 126 with k = 73, covers 126..199 and marks 127..198,
            // so the 198 inner epochs are each marked once. Starting at 127 instead would leave
            // epoch 127 without a mark.
            while (true) {
                const size_t k = std::min(kMaxRecordLengths, epochs.size() - 1 - i);
                Record r{MarkType::kVoiced, base + epochs[i], {}};
                for (size_t j = i; j < i + k; ++j) {
                    r.lengths.push_back(static_cast<int16_t>(epochs[j + 1] - epochs[j]));
                }
                records.push_back(std::move(r));
                if (i + k + 1 >= epochs.size()) break;
                i += k - 1;
            }
        }
    }
    if (records.empty()) return "no pitch marks";
    for (size_t r = 0; r < records.size(); ++r) {
        const Record& rec = records[r];
        // The value may already include `base`, so it can outgrow its field even though the mark
        // lies within its own unit.
        if (rec.value > kMarkValueMask) return "wave data beyond 2^29 samples";
        // The more bit is clear on the last record alone, which is where DictionaryReader::Marks
        // stops. Without it a reader would run on into the next entry's chain.
        PutU32(out, RecordWord(rec.type, rec.value, r + 1 < records.size()));
        // Voiced records alone carry a count byte, since a burst or unvoiced record has exactly
        // one length and a closure none. A full voiced record takes 4 + 1 + 2 * 127 = 259 bytes.
        if (rec.type == MarkType::kVoiced) PutU8(out, static_cast<uint8_t>(rec.lengths.size()));
        for (int16_t len : rec.lengths) PutU16(out, static_cast<uint16_t>(len));
    }
    return {};
}

// Gives the root mean square of the entry's stretch unless the description sets a value. Samples 3
// and 4 give sqrt(25 / 2) = 3.54, stored as 4; an empty stretch gives 0, which also avoids
// dividing by zero.
uint16_t MeasureAmplitude(const UnitDescription& unit, const EntryDescription& entry) {
    if (entry.amplitude) return *entry.amplitude;
    const size_t begin = entry.startSample, end = entry.endSample;  // checked by the caller
    if (end == begin) return 0;
    double sum = 0;
    for (size_t i = begin; i < end; ++i) sum += double(unit.samples[i]) * unit.samples[i];
    return static_cast<uint16_t>(
        std::lround(std::min(65535.0, std::sqrt(sum / double(end - begin)))));
}

void AppendWave(const DictionaryDescription& d, std::vector<uint8_t>& out) {
    int previous = 0;  // pre-emphasis runs over the whole wave data, as the output stage's
                       // de-emphasis runs over the whole output
    for (const UnitDescription& unit : d.units) {
        for (int16_t s : unit.samples) {
            switch (d.encoding) {
                case SampleEncoding::kLinear16:
                    PutU16(out, static_cast<uint16_t>(s));
                    break;
                case SampleEncoding::kMuLaw:
                    PutU8(out, EncodeMuLaw(s));
                    break;
                case SampleEncoding::kMuLawSwapped: {
                    // With deemphasis 32768 (one half), a previous sample of 1000 and s = 1200,
                    // this gives 1200 - 500 = 700. The product fits an int even at 65535 * -32768,
                    // but the difference can leave the 16-bit range when neighbours have opposite
                    // signs, hence the clamp below.
                    const int emphasised = s - ((int{d.deemphasis} * previous) >> 16);
                    // Keeps the sample as given, not the emphasised one: the inverse filter adds
                    // back a share of the previous restored sample, so both sides must work from
                    // the same value.
                    previous = s;
                    PutU8(out, SwapNibbles(EncodeMuLaw(
                                   static_cast<int16_t>(std::clamp(emphasised, -32768, 32767)))));
                    break;
                }
            }
        }
    }
}

}  // namespace

uint8_t EncodeMuLaw(int16_t sample) {
    // Widened to int because -32768 has no positive counterpart in 16 bits.
    int x = sample;
    const int sign = x < 0 ? 0x80 : 0;
    if (x < 0) x = -x;
    // The bias guarantees a set bit at position 7 or above, so the search for the exponent finds
    // one; the limit keeps the sum at 32767 or less, so the highest set bit is at most bit 14,
    // exponent 7.
    x = std::min(x, 32635) + 132;
    int exponent = 7;
    while (exponent > 0 && !(x & (0x80 << exponent))) --exponent;
    // For 1000 the biased value is 1132, whose top bit 1024 gives exponent 3; 1132 >> 6 is 17, so
    // the mantissa is 1. The byte is the complement of 0x31, 0xCE; for -1000 the sign bit makes it
    // 0x4E.
    const int mantissa = (x >> (exponent + 3)) & 0x0F;
    return static_cast<uint8_t>(~(sign | exponent << 4 | mantissa));
}

Result<DictionaryImage> BuildDictionaryImage(const DictionaryDescription& d) {
    using Made = Result<DictionaryImage>;
    if (d.sampleRateHz == 0) return Made::Fail("sample rate must be above 0");
    if (d.encoding != SampleEncoding::kLinear16 && d.encoding != SampleEncoding::kMuLaw &&
        d.encoding != SampleEncoding::kMuLawSwapped) {
        return Made::Fail("sample encoding must be 0, 1 or 3");
    }
    if (d.voiceMode > kVoiceModeMask) return Made::Fail("voice mode must be 0..3");
    if (d.units.empty()) return Made::Fail("a dictionary needs at least one unit");
    if (d.units.size() > kMaxUnits) {
        return Made::Fail("at most " + std::to_string(kMaxUnits) + " units");
    }

    std::vector<std::vector<uint8_t>> phonemes;
    std::vector<uint8_t> unitTable, amplitudeTable, pitchMarks;
    uint32_t base = 0, longestSegment = 0;
    DictionaryFigures figures;
    for (size_t u = 0; u < d.units.size(); ++u) {
        const UnitDescription& unit = d.units[u];
        if (unit.entries.empty() || unit.entries.size() > 255) {
            return Made::Fail("unit " + std::to_string(u) + ": needs 1..255 entries");
        }
        phonemes.emplace_back();
        PutU8(unitTable, static_cast<uint8_t>(unit.entries.size()));
        PutU8(amplitudeTable, static_cast<uint8_t>(unit.entries.size()));
        for (size_t e = 0; e < unit.entries.size(); ++e) {
            const EntryDescription& entry = unit.entries[e];
            if (entry.phonemeId < kFirstPhonemeId || entry.phonemeId > kLastPhonemeId) {
                return Made::Fail(Where(u, e) + "phoneme ID must be 54..94");
            }
            // The stretch matters only when it is measured: with an amplitude given,
            // MeasureAmplitude returns before it reads a sample, so these positions may hold
            // anything.
            if (!entry.amplitude &&
                (entry.startSample > entry.endSample || entry.endSample > unit.samples.size())) {
                return Made::Fail(Where(u, e) +
                                  "stretch to measure lies outside the unit's samples");
            }
            // Taken before AppendChain grows the table, so it is where this entry's chain begins.
            // Only that start has to fit the 26 offset bits of the unit table; the chain itself
            // may run past the limit.
            const auto offset = static_cast<uint32_t>(pitchMarks.size());
            if (offset >= kPitchMarkOffsetLimit) return Made::Fail("pitch marks beyond 64 MiB");
            if (std::string err = AppendChain(unit, entry, base, pitchMarks, longestSegment);
                !err.empty()) {
                return Made::Fail(Where(u, e) + err);
            }
            // The index shares the fourth byte with the top two offset bits. Phoneme 94 at offset
            // 0x2000010 has index 40 and is stored as 0x10, 0, 0 and 2 | 40 << 2 = 162.
            const uint8_t index = entry.phonemeId - kFirstPhonemeId;
            PutU8(unitTable, static_cast<uint8_t>(offset));
            PutU8(unitTable, static_cast<uint8_t>(offset >> 8));
            PutU8(unitTable, static_cast<uint8_t>(offset >> 16));
            PutU8(unitTable, static_cast<uint8_t>(((offset >> 24) & 3) | index << 2));
            PutU16(amplitudeTable, MeasureAmplitude(unit, entry));
            phonemes.back().push_back(entry.phonemeId);
        }
        // Tested before `base` moves on, so the 32-bit sum cannot wrap and the next unit starts
        // from a base that still fits a mark's value field.
        if (uint64_t{base} + unit.samples.size() > kMarkValueMask) {
            return Made::Fail("wave data beyond 2^29 samples");
        }
        base += static_cast<uint32_t>(unit.samples.size());
        figures.entryCount += static_cast<uint32_t>(unit.entries.size());
    }

    auto tables = BuildIndexTables(phonemes);
    if (!tables.ok()) return tables.error();
    if (tables.value().storedEnds.empty()) {
        return Made::Fail("no unit holds three phonemes: the index tables would be empty");
    }
    const std::vector<uint8_t> index = SerializeIndexTables(tables.value());

    DictionaryImage image;
    std::vector<uint8_t>& out = image.bytes;
    // The header is laid down as zeros first: the sections are appended behind it, and their
    // offsets are filled in as each position becomes known.
    out.assign(kHeaderSize, 0);
    out[kFormatMarkOffset] = kFormatMark;
    out[kFlagsOffset] = kFlagsRequiredBit | d.voiceMode;
    out[kKindOffset] = kKind;
    out[kRevisionOffset] = d.revision;
    out[kLayoutMark1Offset] = kLayoutMark1;
    out[kLayoutMark2Offset] = kLayoutMark2;
    out[kEncodingOffset] = static_cast<uint8_t>(d.encoding);
    SetU32(out, kSampleRateOffset, d.sampleRateHz);
    for (uint32_t i = 0; i < kRateValueCount; ++i) {
        SetU16(out, kRateValuesOffset + 2 * i, d.rateValues[i]);
    }
    SetU16(out, kDeemphasisOffset, d.deemphasis);
    // Two bytes per 16-bit sample: a longest segment of 9000 samples asks for 18000 bytes, while
    // one of 5000 needs 10000 and gets the minimum of 16384.
    SetU32(out, kDecodeBufferSizeOffset, std::max(kMinDecodeBufferBytes, 2 * longestSegment));

    // Stores the position before appending, counted from the header's end. A sizeField of 0 means
    // that the header has no size field for this section.
    auto section = [&](uint32_t offsetField, uint32_t sizeField,
                       const std::vector<uint8_t>& bytes) {
        SetU32(out, offsetField, static_cast<uint32_t>(out.size() - kHeaderSize));
        if (sizeField != 0) SetU32(out, sizeField, static_cast<uint32_t>(bytes.size()));
        out.insert(out.end(), bytes.begin(), bytes.end());
    };
    // The unit table has to follow the index tables directly, because the reader takes the
    // distance between the two offsets as the size of the index.
    section(kIndexTablesOffset, 0, index);
    section(kUnitTableOffset, kUnitTableSizeOffset, unitTable);
    section(kAmplitudeTableOffset, kAmplitudeTableSizeOffset, amplitudeTable);
    section(kPitchMarksOffset, kPitchMarksSizeOffset, pitchMarks);
    // The wave data comes last and stores no size: DictionaryReader counts everything from here to
    // the end of the file as wave data, so nothing may be appended after it.
    SetU32(out, kWaveDataOffset, static_cast<uint32_t>(out.size() - kHeaderSize));
    AppendWave(d, out);

    figures.unitCount = static_cast<uint32_t>(d.units.size());
    figures.listCount = static_cast<uint32_t>(tables.value().storedEnds.size());
    figures.candidateCount = static_cast<uint32_t>(tables.value().unitNumbers.size());
    figures.split = tables.value().split;
    figures.waveSamples = base;
    figures.fileBytes = out.size();
    image.figures = figures;
    return image;
}

Result<uint64_t> WriteImageFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    using Made = Result<uint64_t>;
    auto file = AtomicFile::Create(path, {0644});
    if (!file) {
        // A bare file name has an empty parent path; "." stands in for it so that the message
        // still names a folder.
        const std::filesystem::path target(path);
        const std::filesystem::path folder =
            target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
        return Made::Fail("cannot create a file in " + folder.string() + ": " +
                          std::strerror(file.error().code.value_or(EIO)));
    }
    size_t done = 0;
    // write() may accept fewer bytes than asked or be interrupted by a signal before it writes
    // any, so the loop resumes from `done` until the whole image is out.
    while (done < bytes.size()) {
        const ssize_t n = ::write(file->fd(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Made::Fail("cannot write " + path + ": " + std::strerror(errno));
        done += static_cast<size_t>(n);
    }
    // Reached only with every byte written; the error returns above leave without committing, so a
    // partial image does not replace `path`.
    if (const Status committed = file->Commit(); !committed)
        return Made::Fail("cannot write " + path + ": " +
                          std::strerror(committed.error().code.value_or(EIO)));
    return uint64_t{bytes.size()};
}

Result<DictionaryFigures> WriteDictionaryFile(const std::string& path,
                                              const DictionaryDescription& description) {
    // The image is complete in memory before a file is created, so a faulty description fails here
    // without touching the disk.
    auto image = BuildDictionaryImage(description);
    if (!image.ok()) return image.error();
    auto written = WriteImageFile(path, image.value().bytes);
    if (!written.ok()) return written.error();
    return image.value().figures;
}

}  // namespace tovi::vsd
