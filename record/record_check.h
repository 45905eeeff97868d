// The one gate every reader of a song record goes through. A record it
// accepts may be divided by its `tempo`, indexed by its `phraseCount`, and
// have its used phrases' lyrics read as zero-terminated texts; stages after
// the file stage rely on exactly that and check nothing of it again. The
// song object calls it right after the file stage (which has blanked and
// rewritten the file by then) and refuses the song with 0x80000001.
#pragma once

#include <optional>
#include <string>

#include "record/song_record.h"

namespace tovi {

// None when the record is fit to build a song from; otherwise one line
// saying what is wrong, for a message or a log.
std::optional<std::string> CheckSongRecord(const USongData& record);

// True for the phrase counts a record may hold: 10, 12, 20 or 24.
bool IsValidPhraseCount(int phraseCount);

}  // namespace tovi
