// 32-bit result codes shared by the file readers: the top bit marks failure.
#pragma once

#include <cstdint>

namespace tovi {

inline constexpr int32_t kResultOk = 0;
inline constexpr int32_t kResultOutOfMemory =
    static_cast<int32_t>(0x80000001u);  // also: unreadable file
inline constexpr int32_t kResultOpenFailed =
    static_cast<int32_t>(0x80000002u);  // also: write failure
inline constexpr int32_t kResultReadFailed = static_cast<int32_t>(0x80000003u);

inline constexpr bool Failed(int32_t code) {
    return code < 0;
}

}  // namespace tovi
