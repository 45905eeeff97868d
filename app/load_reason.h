// Why a song did not open, as the second line of the load error box: the
// first line keeps the viewer's own text, this one names the cause a user
// can act on (the file's size, its digest, the field outside the format,
// or who owns the file or folder that cannot be written).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovi {

// `resultCode` and `loadError` are the song object's after a failed Load,
// `salt` the digest salt it loaded with.
std::string SongLoadReason(const std::string& path, int32_t resultCode,
                           const std::string& loadError, std::string_view salt);

}  // namespace tovi
