// How `tovilane` shows a song record: as "name: value" lines or as one
// JSON object whose keys are the record's field names.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "song/song_record.h"

namespace cli {

nlohmann::ordered_json SongRecordToJson(const tovi::USongData& record);
std::string SongRecordToText(const tovi::USongData& record);

}  // namespace cli
