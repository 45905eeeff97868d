// UTF-8 test literals as the Shift-JIS bytes that records and tables hold.
#pragma once

#include <iconv.h>

#include <stdexcept>
#include <string>

namespace tovi::test {

inline std::string Sjis(const std::string& utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP932 converter");
    // No character grows in this direction, so the buffer cannot run short: "あ" shrinks from three
    // bytes to two.
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* dst = out.data();
    size_t outLeft = out.size();
    const size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
    // Closed before the result is checked, so that the throw below does not leak the descriptor.
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) throw std::runtime_error("not convertible: " + utf8);
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace tovi::test
