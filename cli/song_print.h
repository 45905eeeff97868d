// How `tovilane` shows a song record: as "name: value" lines or as one
// JSON object whose keys are the record's field names.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "record/song_record.h"

namespace cli {

// A text of the record made safe for a terminal or a JSON reader: its UTF-8
// form when the bytes are Shift-JIS and hold no control character, else the
// bytes in double quotes, printable ASCII kept ('"' and '\\' escaped with a
// backslash) and every other byte written \xNN. A file's bytes never reach
// the terminal as they stand, so no escape sequence of theirs can act.
std::string DisplayText(std::string_view sjis);
// The digest as it stands when it is 32 hex digits, else as DisplayText
// escapes it (always quoted, so it never passes for a digest).
std::string DisplayDigest(std::string_view digest);

nlohmann::ordered_json SongRecordToJson(const tovi::USongData& record);
std::string SongRecordToText(const tovi::USongData& record);

}  // namespace cli
