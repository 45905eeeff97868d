// Window message numbers and message-box codes of the framework. The
// numbers are the classic ones, so handlers read as their designers wrote them.
#pragma once

#include <cstdint>

namespace tovi {

inline constexpr uint32_t WM_CREATE = 0x0001;
inline constexpr uint32_t WM_DESTROY = 0x0002;
inline constexpr uint32_t WM_SIZE = 0x0005;
inline constexpr uint32_t WM_PAINT = 0x000F;  // lParam: the cairo_t to draw on
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_COMMAND = 0x0111;    // low word of wParam: the command id
inline constexpr uint32_t WM_TIMER = 0x0113;      // wParam: the timer id
inline constexpr uint32_t WM_MOUSEMOVE = 0x0200;  // lParam: x in the low word, y in the high word
inline constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr uint32_t WM_DROPFILES =
    0x0233;  // lParam: a std::string* path, owned by the handler

inline constexpr uint32_t MB_OK = 0x0;
inline constexpr uint32_t MB_YESNO = 0x4;
inline constexpr uint32_t MB_ICONERROR = 0x10;
inline constexpr uint32_t MB_ICONINFORMATION = 0x40;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

inline constexpr intptr_t MakePointParam(int x, int y) {
    return static_cast<intptr_t>((static_cast<uint32_t>(y) << 16) |
                                 (static_cast<uint32_t>(x) & 0xFFFF));
}
inline constexpr int PointX(intptr_t lParam) {
    return static_cast<int16_t>(lParam & 0xFFFF);
}
inline constexpr int PointY(intptr_t lParam) {
    return static_cast<int16_t>((lParam >> 16) & 0xFFFF);
}

}  // namespace tovi
