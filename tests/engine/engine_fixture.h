// Small voice dictionaries for the engine tests, written with the
// dictionary writer into a temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/dictionary_format.h"
#include "tools/vsdbuild/vsd_writer.h"

namespace tovi::testing {

// Turns strings of phoneme names into complete voice dictionaries with synthetic sound.
// MakeDescription has MakeUnit build one unit per string, Image serialises the description, and
// WriteDictionary stores the bytes inside a TempFolder. The folder object must live as long as its
// files are needed, since its destructor deletes them. Get32, Set32 and Set16 read or patch
// little-endian fields of an image in memory.
inline constexpr uint32_t kPhonemeSamples = 400;
inline constexpr uint32_t kPeriodSamples = 100;

// Phoneme names separated by blanks, e.g. "Q k A s A Q".
inline std::vector<uint8_t> Ids(const std::string& names) {
    // An unknown name fails the test without stopping it, and its id is still added, so ids stay
    // aligned with the names.
    std::vector<uint8_t> ids;
    std::istringstream in(names);
    for (std::string name; in >> name;) {
        const uint8_t id = PhonemeIdFromName(name.c_str());
        EXPECT_NE(id, kPhUnknown) << name;
        ids.push_back(id);
    }
    return ids;
}

inline bool IsVoicelessStop(uint8_t id) {
    return IsSharedWhole(id);
}
inline bool IsVoicelessFricative(uint8_t id) {
    return id == kPhS || id == kPhSH || id == kPhH || id == kPhHY || id == kPhF;
}

// A unit of kPhonemeSamples samples per phoneme: a pulse train for voiced
// phonemes ("W" marks every kPeriodSamples), noise-like samples marked "S"
// for voiceless fricatives, a closure and a burst for voiceless stops, and a
// closure for pauses. `amplitudes`, when given, overrides the measured ones.
inline vsd::UnitDescription MakeUnit(const std::string& names,
                                     const std::vector<uint16_t>& amplitudes = {},
                                     uint32_t phonemeSamples = kPhonemeSamples) {
    vsd::UnitDescription unit;
    const std::vector<uint8_t> ids = Ids(names);
    // Halving keeps at least two periods in a short phoneme: 120 samples give a period of 60.
    // phonemeSamples must be at least 2, because a period of 0 would be a divisor below.
    const uint32_t period = std::min(kPeriodSamples, phonemeSamples / 2);
    unit.samples.resize(ids.size() * phonemeSamples);
    for (size_t i = 0; i < unit.samples.size(); ++i) {
        // Ten samples at 8000 open each period; the rest lie between -1000 and 1000. They depend
        // on the index alone, so every run builds the same samples.
        unit.samples[i] =
            static_cast<int16_t>((i % period) < 10 ? 8000 : int(i * 7919 % 2001) - 1000);
    }
    for (size_t k = 0; k < ids.size(); ++k) {
        const uint32_t start = uint32_t(k) * phonemeSamples, end = start + phonemeSamples;
        vsd::EntryDescription entry;
        entry.phonemeId = ids[k];
        entry.startSample = start;
        entry.endSample = end;
        if (k < amplitudes.size()) entry.amplitude = amplitudes[k];
        const uint8_t id = ids[k];
        if (IsPause(id) || id == kPhq) {
            entry.marks.push_back(vsd::ClosureMark{phonemeSamples});
        } else if (IsVoicelessStop(id)) {
            // With 400 samples from start 800, the closure covers 200 and the burst runs from 1000
            // for 200 more.
            entry.marks.push_back(vsd::ClosureMark{phonemeSamples / 2});
            entry.marks.push_back(
                vsd::BurstMark{start + phonemeSamples / 2, uint16_t(phonemeSamples / 2)});
        } else if (IsVoicelessFricative(id)) {
            entry.marks.push_back(vsd::UnvoicedMark{start, uint16_t(phonemeSamples)});
        } else {
            vsd::VoicedMarks voiced;
            // The end is included, so a 400-sample phoneme gets five marks, 0, 100, 200, 300 and
            // 400 from its start, the last on the next phoneme's start.
            for (uint32_t e = start; e <= end; e += period) voiced.epochSamples.push_back(e);
            entry.marks.push_back(voiced);
        }
        unit.entries.push_back(entry);
    }
    return unit;
}

inline vsd::DictionaryDescription MakeDescription(
    const std::vector<std::string>& units,
    vsd::SampleEncoding encoding = vsd::SampleEncoding::kLinear16) {
    vsd::DictionaryDescription d;
    d.encoding = encoding;
    if (encoding == vsd::SampleEncoding::kMuLawSwapped) d.deemphasis = 60000;
    for (const std::string& names : units) d.units.push_back(MakeUnit(names));
    return d;
}

// A folder of its own under the system's temporary folder, removed at the end.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tovi-engine-XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern must be writable and holds the real folder
        // name afterwards.
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempFolder() {
        // The error_code overload reports failure without throwing a filesystem error out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A failed build is recorded as a test failure and yields an empty vector, so the caller carries
// on.
inline std::vector<uint8_t> Image(const vsd::DictionaryDescription& d) {
    auto image = vsd::BuildDictionaryImage(d);
    EXPECT_TRUE(image.ok()) << image.error().message;
    return image.ok() ? image.value().bytes : std::vector<uint8_t>{};
}

inline std::string WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are flushed before
    // the path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

inline std::string WriteDictionary(const TempFolder& folder, const std::string& name,
                                   const vsd::DictionaryDescription& d) {
    return WriteBytes(folder.File(name), Image(d));
}

// Bytes 78 56 34 12 (hex) read as 0x12345678. The caller must ensure that at + 3 is inside the
// vector.
inline uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
inline void Set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
inline void Set16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

}  // namespace tovi::testing
