// On-disk layout of a ".vsd" voice dictionary: the constants that both the
// engine's reader (engine/voice_dictionary.*) and the dictionary builder
// (tools/vsdbuild) use, and the phoneme set whose IDs key its tables. This is
// the one header the builder may take from the engine; it is plain on purpose:
// no dependencies beyond the standard library, no code that needs linking.
//
// All multi-byte numbers are little-endian. Every section offset stored in
// the header counts from the end of the 256-byte header (file offset 0x100).
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

// ---- Phonemes ------------------------------------------------------------------
// The engine's 41 phonemes: IDs 54..94 and the names phoneme sequences use
// for them (matched exactly, case matters).
namespace tovi {

enum PhonemeId : uint8_t {
    kPhQ = 54,  // pause
    kPhA = 55,
    kPhI = 56,
    kPhU = 57,
    kPhE = 58,
    kPhO = 59,
    kPhSmallI = 60,
    kPhSmallU = 61,  // "i", "u"
    kPhN = 62,       // moraic nasal
    kPhq = 63,       // closure before a geminate consonant
    kPhR = 64,
    kPhRY = 65,
    kPhW = 66,
    kPhY = 67,
    kPhNn = 68,
    kPhNY = 69,
    kPhM = 70,
    kPhMY = 71,
    kPhX = 72,
    kPhXY = 73,
    kPhZ = 74,
    kPhJ = 75,
    kPhB = 76,
    kPhBY = 77,
    kPhD = 78,
    kPhDY = 79,
    kPhG = 80,
    kPhGY = 81,
    kPhF = 82,
    kPhHY = 83,
    kPhKY = 84,
    kPhT = 85,
    kPhPY = 86,
    kPhH = 87,
    kPhS = 88,
    kPhSH = 89,
    kPhCH = 90,
    kPhTS = 91,
    kPhK = 92,
    kPhP = 93,
    kPhQQ = 94,  // final pause
    kPhUnknown = 255,
};

inline constexpr bool IsPhonemeId(int id) {
    return id >= kPhQ && id <= kPhQQ;
}
inline constexpr bool IsPause(int id) {
    return id == kPhQ || id == kPhQQ;
}
inline constexpr bool IsVowel(int id) {
    return id >= kPhA && id <= kPhO;
}  // A I U E O
// Voiceless stops and affricates: a shared one is taken wholly from the later unit.
inline constexpr bool IsSharedWhole(int id) {
    return (id >= kPhKY && id <= kPhPY) || (id >= kPhCH && id <= kPhP);
}

inline constexpr const char* kPhonemeNames[] = {
    "Q", "A",  "I",  "U",  "E", "O",  "i",  "u",  "N",  "q",              // 54..63
    "r", "rY", "w",  "y",  "n", "nY", "m",  "mY", "x",  "xY", "z",  "j",  // 64..75
    "b", "bY", "d",  "dY", "g", "gY", "f",  "hY", "kY", "t",  "pY", "h",  // 76..87
    "s", "sH", "cH", "tS", "k", "p",  "QQ",                               // 88..94
};
static_assert(std::size(kPhonemeNames) == kPhQQ - kPhQ + 1);

// The ID for `name`, or kPhUnknown.
inline uint8_t PhonemeIdFromName(const char* name) {
    if (name == nullptr) return kPhUnknown;
    for (int i = 0; i <= kPhQQ - kPhQ; ++i) {
        if (std::string_view(name) == kPhonemeNames[i]) return static_cast<uint8_t>(kPhQ + i);
    }
    return kPhUnknown;
}
// The name of a phoneme ID, or "?" for anything else.
inline const char* PhonemeName(int id) {
    return IsPhonemeId(id) ? kPhonemeNames[id - kPhQ] : "?";
}

}  // namespace tovi

namespace tovi::vsd {

// ---- Header (256 bytes) ----------------------------------------------------
inline constexpr uint32_t kHeaderSize = 0x100;

inline constexpr uint32_t kFormatMarkOffset = 0x00;          // u8, must be kFormatMark
inline constexpr uint32_t kFlagsOffset = 0x01;               // u8, bit 7 set; bits 0-1 voice mode
inline constexpr uint32_t kKindOffset = 0x02;                // u8, must be kKind
inline constexpr uint32_t kRevisionOffset = 0x03;            // u8, at least kMinRevision
inline constexpr uint32_t kIndexTablesOffset = 0x08;         // u32, section offset
inline constexpr uint32_t kUnitTableOffset = 0x10;           // u32, section offset
inline constexpr uint32_t kUnitTableSizeOffset = 0x14;       // u32, bytes
inline constexpr uint32_t kAmplitudeTableOffset = 0x18;      // u32, section offset
inline constexpr uint32_t kAmplitudeTableSizeOffset = 0x1C;  // u32, bytes
inline constexpr uint32_t kPitchMarksOffset = 0x20;          // u32, section offset
inline constexpr uint32_t kPitchMarksSizeOffset = 0x24;      // u32, bytes
inline constexpr uint32_t kWaveDataOffset = 0x28;     // u32, section offset (runs to end of file)
inline constexpr uint32_t kSampleRateOffset = 0x30;   // u32, Hz
inline constexpr uint32_t kLayoutMark1Offset = 0x54;  // u8, must be kLayoutMark1
inline constexpr uint32_t kLayoutMark2Offset = 0x55;  // u8, must be kLayoutMark2
inline constexpr uint32_t kEncodingOffset = 0x56;     // u8, a SampleEncoding
inline constexpr uint32_t kRateValuesOffset = 0x58;   // 5 x u16, units of 1/64
inline constexpr uint32_t kRateValueCount = 5;
inline constexpr uint32_t kDeemphasisOffset = 0x62;        // u16, scale 1/65536
inline constexpr uint32_t kDecodeBufferSizeOffset = 0x64;  // u32, bytes (encodings 1 and 3)

inline constexpr uint8_t kFormatMark = 0x80;
inline constexpr uint8_t kFlagsRequiredBit = 0x80;
inline constexpr uint8_t kVoiceModeMask = 0x03;  // 1 or 2 for an engine to be built
inline constexpr uint8_t kKind = 3;
inline constexpr uint8_t kMinRevision = 2;
inline constexpr uint8_t kLayoutMark1 = 2;
inline constexpr uint8_t kLayoutMark2 = 5;

enum class SampleEncoding : uint8_t {
    kLinear16 = 0,      // signed 16-bit little-endian
    kMuLaw = 1,         // 8-bit ITU-T G.711 mu-law
    kMuLawSwapped = 3,  // mu-law of the nibble-swapped byte; stored pre-emphasised
};

// ---- Phonemes ----------------------------------------------------------------
// The file stores a phoneme as its index, ID - kFirstPhonemeId.
inline constexpr uint8_t kFirstPhonemeId = 54;
inline constexpr uint8_t kPhonemeCount = 41;  // IDs 54..94
inline constexpr uint8_t kLastPhonemeId = kFirstPhonemeId + kPhonemeCount - 1;
inline constexpr uint8_t kFirstConsonantId = 64;       // consonant table rows start here
inline constexpr uint8_t kConsonantColumnBaseId = 55;  // consonant table columns: A I U E O i u
inline constexpr uint8_t kConsonantColumns = 7;
inline constexpr uint8_t kLeftColumns = kPhonemeCount;
inline constexpr uint8_t kLeftDirectRows = 10;       // rows 0-9: IDs 54..63
inline constexpr uint8_t kConsonantDirectRows = 31;  // rows 0-30: IDs 64..94

// ---- Index tables section ---------------------------------------------------
//   u16 n, u16 m,
//   u16 left[n][41], u16 consonant[m][7],
//   u16 K, u16 split, u16 ends[K],
//   u32 N, u16 unitNumbers[N], u8 entryNumbers[N]
// A table entry's two top bits give its kind; bits 0-13 its value.
inline constexpr uint16_t kEntryKindMask = 0xC000;
inline constexpr uint16_t kEntryValueMask = 0x3FFF;
inline constexpr uint16_t kEntryNothing = 0x0000;
inline constexpr uint16_t kEntryLeaf = 0x4000;      // value: list number
inline constexpr uint16_t kEntryLinkLeft = 0x8000;  // value: left-table row, column = ID - 54
inline constexpr uint16_t kEntryLinkConsonant =
    0xC000;  // value: consonant-table row, column = ID - 55

// The true end of list k is its stored end plus kSplitOffset once k >= split.
inline constexpr uint32_t kSplitOffset = 65500;

// ---- Unit and amplitude tables -------------------------------------------------
// Unit: u8 c, then c entries of 4 bytes b0 b1 b2 b3:
//   pitch-mark offset = b0 | b1 << 8 | b2 << 16 | (b3 & 3) << 24  (bytes into the pitch-mark
//   section) phoneme index     = b3 >> 2
// Amplitude unit: u8 c, then c x u16 amplitudes, units in unit-table order.
inline constexpr uint32_t kUnitEntrySize = 4;
inline constexpr uint32_t kPitchMarkOffsetLimit = 1u << 26;

// ---- Pitch-mark records -------------------------------------------------------
// u32 w: bit 31 another record follows; bits 29-30 type; bits 0-28 v.
//   Q (0): nothing more; a closure of v samples
//   P (1): s16 length; a burst starting at sample v
//   S (2): s16 length; an unvoiced stretch starting at sample v
//   W (3): s8 k, then k x s16 lengths; k - 1 voiced periods starting at sample v
inline constexpr uint32_t kMarkMoreBit = 0x80000000u;
inline constexpr uint32_t kMarkTypeShift = 29;
inline constexpr uint32_t kMarkTypeMask = 0x3;
inline constexpr uint32_t kMarkValueMask = 0x1FFFFFFFu;
enum class MarkType : uint8_t { kClosure = 0, kBurst = 1, kUnvoiced = 2, kVoiced = 3 };

// ---- What this engine accepts beyond the bare format ------------------------------
// The synthesis core keeps phoneme rows for this many units of at most this
// many entries; a dictionary beyond them is refused when it is opened.
inline constexpr uint32_t kMaxUnits = 1024;
inline constexpr uint32_t kMaxEntriesPerUnit = 388;
// A candidate's entry is one byte: lists may only name entries up to 255.
inline constexpr uint32_t kMaxCandidateEntry = 255;
// Table rows are addressed with 16-bit entry counts: n x 41 and m x 7 must stay below 65536.
inline constexpr uint32_t kMaxTableEntries = 65535;
// One triple lookup may extend at most this many (member, depth) records to
// the left; a list whose members reach further makes synthesis fail, so a
// builder keeps triple lists well below it (depth + 1 summed over members).
inline constexpr uint32_t kMaxExtensionRecords = 1000;

}  // namespace tovi::vsd
