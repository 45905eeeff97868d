// Shift-JIS (code page 932) and UTF-8. Records keep their texts as
// Shift-JIS bytes; they are converted only to print or draw them, and
// UTF-8 input (a song description) is converted once to store it.
#pragma once

#include <string>
#include <string_view>

#include "foundation/result.h"

namespace tovi {

// Fails on a byte sequence that is not Shift-JIS.
Result<std::string> SjisToUtf8(std::string_view sjis);
// Fails on text that is not UTF-8 or has no Shift-JIS form.
Result<std::string> Utf8ToSjis(std::string_view utf8);
// For display: every byte that cannot be converted becomes U+FFFD.
std::string SjisToUtf8Lossy(std::string_view sjis);

}  // namespace tovi
