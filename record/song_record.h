// The song record of an ".enka" file: 2580 bytes, read and written as one
// block. Multi-byte numbers are little-endian and text fields are Shift-JIS
// (code page 932), zero-terminated within their field. Bytes named
// reserved* are not interpreted: they keep what the file held and are
// written back unchanged.
//
// Read the record only after CheckSongRecord (song/record_check.h) has
// accepted it: that is what makes `tempo` safe to divide by and
// `phraseCount` safe to index with.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tovi {

inline constexpr size_t kSongDigestSize = 32;    // hex characters at the start of the file
inline constexpr size_t kSongRecordSize = 2580;  // bytes after the digest
inline constexpr size_t kSongFileSize = kSongDigestSize + kSongRecordSize;  // 2612
inline constexpr int kMaxPhraseCount = 24;  // phrase records the record holds

// One lyric line (80 bytes).
struct UPhraseData {
    char displayText[36];    // the line as shown during playback
    char lyric[36];          // the sung text, katakana
    int8_t extensionCount;   // extension count for the lyric conversion
    int8_t firstMoraCount;   // notes of the first half; 5 marks a single-part phrase
    int8_t secondMoraCount;  // notes of the second half
    uint8_t reserved75[5];
};

struct USongData {
    char title[36];
    char lyricist[36];
    char composer[36];
    char singer[36];
    int8_t themeIndex1;
    int8_t themeIndex2;
    int8_t phraseCount;  // phrase records in use: 10, 12, 20 or 24
    uint8_t reserved147[14];
    uint8_t themeFlag1;
    uint8_t themeFlag2;       // 128..255 also select a special picture folder
    uint8_t backgroundIndex;  // 0..39: "ebg001".."ebg040"; other values: none
    uint8_t guitarOnly;       // nonzero: guitar accompaniment instead of the full one
    int8_t chordStyle;        // 0, 1 or 2
    uint8_t reserved166;
    int8_t tempo;     // quarter notes per minute, 1..127
    int8_t key;       // transposition in semitones
    int8_t drumSet;   // N of the folder "drum"N
    int8_t chordSet;  // N of the folder "chord"N
    int8_t byte171;   // copied into the parameter object only
    int16_t templateIndex;
    int16_t introIndex;
    int16_t phraseVocalIndex[kMaxPhraseCount];
    int16_t outroIndex;
    uint8_t reserved226[2];
    int8_t phraseMelodyShift[kMaxPhraseCount];  // semitones
    uint8_t instrumentSet[16];                  // instrument collection numbers
    uint8_t reserved268[68];
    UPhraseData phrases[kMaxPhraseCount];
    uint8_t reserved2256[4];
    uint8_t personalField1[24];   // up to 10 double-byte characters
    uint8_t personalField2[68];   // up to 64 single-byte characters
    uint8_t personalField3[24];   // up to 10 double-byte characters
    uint8_t personalField4[204];  // up to 100 double-byte characters
};

// The record is used as the file's bytes directly.
static_assert(std::endian::native == std::endian::little, "the record is stored little-endian");
static_assert(sizeof(UPhraseData) == 80);
static_assert(offsetof(UPhraseData, lyric) == 36);
static_assert(offsetof(UPhraseData, extensionCount) == 72);
static_assert(offsetof(UPhraseData, firstMoraCount) == 73);
static_assert(offsetof(UPhraseData, secondMoraCount) == 74);
static_assert(offsetof(UPhraseData, reserved75) == 75);

static_assert(sizeof(USongData) == kSongRecordSize);
static_assert(offsetof(USongData, lyricist) == 36);
static_assert(offsetof(USongData, composer) == 72);
static_assert(offsetof(USongData, singer) == 108);
static_assert(offsetof(USongData, themeIndex1) == 144);
static_assert(offsetof(USongData, themeIndex2) == 145);
static_assert(offsetof(USongData, phraseCount) == 146);
static_assert(offsetof(USongData, reserved147) == 147);
static_assert(offsetof(USongData, themeFlag1) == 161);
static_assert(offsetof(USongData, themeFlag2) == 162);
static_assert(offsetof(USongData, backgroundIndex) == 163);
static_assert(offsetof(USongData, guitarOnly) == 164);
static_assert(offsetof(USongData, chordStyle) == 165);
static_assert(offsetof(USongData, reserved166) == 166);
static_assert(offsetof(USongData, tempo) == 167);
static_assert(offsetof(USongData, key) == 168);
static_assert(offsetof(USongData, drumSet) == 169);
static_assert(offsetof(USongData, chordSet) == 170);
static_assert(offsetof(USongData, byte171) == 171);
static_assert(offsetof(USongData, templateIndex) == 172);
static_assert(offsetof(USongData, introIndex) == 174);
static_assert(offsetof(USongData, phraseVocalIndex) == 176);
static_assert(offsetof(USongData, outroIndex) == 224);
static_assert(offsetof(USongData, reserved226) == 226);
static_assert(offsetof(USongData, phraseMelodyShift) == 228);
static_assert(offsetof(USongData, instrumentSet) == 252);
static_assert(offsetof(USongData, reserved268) == 268);
static_assert(offsetof(USongData, phrases) == 336);
static_assert(offsetof(USongData, reserved2256) == 2256);
static_assert(offsetof(USongData, personalField1) == 2260);
static_assert(offsetof(USongData, personalField2) == 2284);
static_assert(offsetof(USongData, personalField3) == 2352);
static_assert(offsetof(USongData, personalField4) == 2376);

// The bytes of a text field up to its terminator, never past the field, so
// an unterminated field reads as its full width.
template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
    const void* zero = std::memchr(field, 0, N);
    return {field, zero ? static_cast<size_t>(static_cast<const char*>(zero) - field) : N};
}

// Stores `text` in a field, cut to leave room for the terminator, and zeroes
// the rest. Cuts at a byte count, so the caller keeps multi-byte texts short
// enough (35 bytes for the 36-byte fields).
template <size_t N>
void SetFieldText(char (&field)[N], std::string_view text) {
    const size_t length = text.size() < N - 1 ? text.size() : N - 1;
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), length);
}

// A record with every byte zero: the starting point for a record built in code.
inline USongData MakeEmptySongRecord() {
    USongData record;
    std::memset(&record, 0, sizeof record);
    return record;
}

inline const uint8_t* RecordBytes(const USongData& record) {
    return reinterpret_cast<const uint8_t*>(&record);
}
inline uint8_t* RecordBytes(USongData& record) {
    return reinterpret_cast<uint8_t*>(&record);
}

}  // namespace tovi
