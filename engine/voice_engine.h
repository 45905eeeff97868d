// The voice engine: a singing-voice synthesiser that cuts recorded units
// from a wave dictionary (".vsd") and re-times and re-pitches them to a
// phoneme sequence. This is its only public header.
//
// Plain functions on opaque handles. Every function returns a 32-bit status:
//   kVoiceOk (0)             success
//   kVoiceBadArgument (-3)   bad handle or argument
//   kVoiceFailure (-5)       out of memory or internal failure
//   kVoiceBadDictionary (-10) the dictionary cannot be opened or is not valid
// except VoiceEngineRead, which also returns 1 ("more data remains").
//
// Units: frames of 8 ms; pitch in Hz per frame; output in bytes of mono
// samples at the dictionary's rate (16000 Hz for the shipped one).
//
// Calling order: open once; set the level; create, fill and end sequences;
// for each sequence to play, start and then read until read returns 0; stop
// when playback is abandoned; destroy the sequences; close at exit. A
// sequence may be started any number of times and stays valid after its
// engine is closed (it keeps only a copy of the sample rate).
//
// Threads: one thread at a time may build sequences with, start and read an
// engine; VoiceEngineSetParameter may be called from any thread.
#pragma once

#include <cstdint>

namespace tovi {

class VoiceEngine;
class PhonemeSequence;

inline constexpr int32_t kVoiceOk = 0;
inline constexpr int32_t kVoiceMoreData = 1;
inline constexpr int32_t kVoiceBadArgument = -3;
inline constexpr int32_t kVoiceFailure = -5;
inline constexpr int32_t kVoiceBadDictionary = -10;

// ---- Engine -------------------------------------------------------------------

// Opens an engine on the dictionary at `dictionaryPath` (opens of one file
// share one read-only mapping). `reserved` and `reserved2` are ignored (pass
// 0x8000 and 0). `sixteenBit` non-zero: signed 16-bit little-endian output;
// zero: 8-bit G.711 mu-law. Returns the engine, or null with *error (when
// `error` is given) set to -10 (dictionary missing or invalid) or -5 (any
// other failure, including a dictionary whose voice mode is not 1 or 2).
VoiceEngine* VoiceEngineOpen(const char* dictionaryPath, int32_t reserved, int32_t sixteenBit,
                             int32_t* error, int32_t reserved2);

// Sets the volume level, 0..9 (default 7 = unity; each step about 3 dB). It
// applies from the next VoiceEngineStart. 0, or -3 for a null engine or a
// level outside 0..9 (the level is then unchanged).
int32_t VoiceEngineSetParameter(VoiceEngine* engine, int32_t level);

// Frees the engine and releases its dictionary mapping. 0, or -3 for null.
// Sequences are not freed: destroy them separately.
int32_t VoiceEngineClose(VoiceEngine* engine);

// ---- Phoneme sequences -----------------------------------------------------------

// A new sequence for `engine`'s sample rate, already holding the leading
// pause (0 samples). 0, -3 (null argument) or -5.
int32_t PhonemeSequenceCreate(VoiceEngine* engine, PhonemeSequence** sequence);

// Appends phoneme `name` (one of the engine's 41 names: "Q" pause, "A" "I"
// "U" "E" "O", "N", "k", "kY", ... "QQ") lasting `frameCount` frames of 8 ms,
// with `frameCount` pitch values in Hz (0 for none) at `pitchHz`. A pause
// ("Q") after a pause or closure ("q"), or a closure after either, lengthens
// the last record instead of adding one. A negative frame count on a phoneme
// of its own drops the phoneme (-5) but moves the clock back by its length,
// so the next phoneme stays in time. Returns 0; -3 for a null argument, an
// unknown name, or a negative frame count that would lengthen a pause; -5
// when memory runs out or the phoneme was dropped.
int32_t PhonemeSequenceAdd(PhonemeSequence* sequence, const char* name, int32_t frameCount,
                           const int32_t* pitchHz);

// Closes the sequence with a pause (nothing is added when it already ends
// with one). 0, -3 or -5.
int32_t PhonemeSequenceEnd(PhonemeSequence* sequence);

// Frees the sequence. 0, or -3 for null. Valid after VoiceEngineClose.
int32_t PhonemeSequenceDestroy(PhonemeSequence* sequence);

// ---- Rendering ------------------------------------------------------------------

// Prepares the rendering of `sequence` from its start and renders its first
// block. 0; -3 (null argument, or more than 389 records); -5 (no pitch
// frames, a phoneme combination that no unit of the dictionary covers, out
// of memory).
int32_t VoiceEngineStart(VoiceEngine* engine, PhonemeSequence* sequence);

// Copies up to `byteCount` rendered bytes to `destination` and stores the
// number copied in *bytesWritten (when given). Returns 1 while data remains
// (also for a byte count of 0), 0 once the sequence is complete (a call that
// returns 0 may still have copied its last bytes), -3 for a null engine, -5
// when rendering fails.
int32_t VoiceEngineRead(VoiceEngine* engine, void* destination, int32_t byteCount,
                        int32_t* bytesWritten);

// Abandons the current sequence. 0, or -3 for null.
int32_t VoiceEngineStop(VoiceEngine* engine);

// ---- Inspection (the `tovilane dict` command) ----------------------------------------

struct VoiceDictionaryInfo {
    uint32_t fileBytes;
    uint8_t formatMark;   // header byte 0x00
    uint8_t flags;        // header byte 0x01
    uint8_t kind;         // header byte 0x02
    uint8_t revision;     // header byte 0x03
    uint8_t voiceMode;    // flags bits 0-1
    uint8_t encoding;     // 0 linear 16-bit, 1 mu-law, 3 nibble-swapped pre-emphasised mu-law
    uint16_t deemphasis;  // coefficient, scale 1/65536
    uint32_t sampleRateHz;
    double rateValues[5];
    uint32_t decodeBufferBytes;
    // Absolute file offsets and sizes of the sections, bytes.
    uint32_t indexTablesOffset;
    uint32_t unitTableOffset, unitTableBytes;
    uint32_t amplitudeTableOffset, amplitudeTableBytes;
    uint32_t pitchMarksOffset, pitchMarksBytes;
    uint32_t waveDataOffset, waveDataBytes;
    uint32_t waveSamples;
    // Contents.
    uint32_t unitCount;
    uint32_t entryCount;  // entries of all units
    uint32_t longestUnitEntries;
    uint32_t leftRows, consonantRows;
    uint32_t listCount, split;
    uint32_t candidateCount;         // N, members of all lists
    uint32_t entriesPerPhoneme[41];  // unit entries by phoneme ID - 54
};

// Opens the dictionary at `path` on its own (no engine) and describes it.
// 0, -3 (null argument), -5 (out of memory) or -10 (not a usable
// dictionary); on failure `problem` (when given) receives a NUL-terminated
// line of at most problemBytes - 1 bytes saying what is wrong.
int32_t VoiceDictionaryInspect(const char* path, VoiceDictionaryInfo* info, char* problem,
                               int32_t problemBytes);

// Runs unit selection alone on `sequence`, without rendering. 0 when every
// phoneme finds a unit; -3 (null argument, more than 389 records) or -5 (no
// chain of units covers the sequence, or no pitch frames).
int32_t VoiceEngineSelectUnits(VoiceEngine* engine, PhonemeSequence* sequence);

// The name of phoneme ID 54..94 ("Q", "A", ... "QQ"), "?" for any other value.
const char* VoicePhonemeName(int32_t phonemeId);

}  // namespace tovi
