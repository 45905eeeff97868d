// `tovilane compose`: a song record from a small UTF-8 text description
// (kit/sample/README.md), with component positions looked up in a built
// music folder. Deterministic: the same text and kit give the same bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "record/song_record.h"

namespace tovi::kit {

// What compose needs to know of a music folder: component names by
// position, and each vocal component's part and shape from its rule line.
struct MusicIndex {
    std::vector<std::string> templates, intros, outros, vocals;  // names in position order
    std::vector<std::string> vocalShapes;  // by vocal position ("" without a rule)
    std::vector<int> vocalParts;           // 0..11, or -1
    std::vector<int> drumSets, chordSets;  // set numbers present
};

Result<MusicIndex> IndexMusicFolder(const std::string& folder);

// The part of phrase j of a verse of `phrasesPerVerse` phrases (10 or 12):
// A1..A4, B1..B4, S1, S2, then E1, E2.
int PartOfPhrase(int phraseInVerse);

// Builds the record. Errors are one line, naming the line or the phrase at
// fault. Without `personal` the personal fields carry the blank pattern,
// as a player leaves them; with it they hold sample personal data.
Result<USongData> ComposeSong(const std::string& songText, const MusicIndex& music, bool personal);

// Compose and write `outputPath` atomically (nothing is written on error),
// signed with the digest salt `salt`.
Status ComposeSongFile(const std::string& songPath, const std::string& musicFolder,
                       const std::string& outputPath, std::string_view salt, bool personal);

}  // namespace tovi::kit
