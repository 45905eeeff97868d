/*
 * Converts text between code page 932 and UTF-8 through iconv. The strict functions stop at the
 * first byte that cannot be converted and report its offset, while the lossy one puts U+FFFD in
 * its place and goes on behind it. Both use Converter, which shortens the input view as it works,
 * so what is left of the view tells where it stopped.
 */
#include "record/sjis.h"

#include <iconv.h>

#include <cerrno>

namespace tovi {
namespace {

constexpr const char* kSjis = "CP932";
constexpr const char* kUtf8 = "UTF-8";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

class Converter {
  public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts as much as it can into `out`; returns 0 when all of `in` was
    // converted, else the errno that stopped it, with `in` advanced to the
    // offending byte.
    int Convert(std::string_view& in, std::string& out) {
        char buffer[1024];
        while (!in.empty()) {
            char* source = const_cast<char*>(in.data());
            size_t sourceLeft = in.size();
            char* dest = buffer;
            size_t destLeft = sizeof buffer;
            const size_t result = iconv(cd_, &source, &sourceLeft, &dest, &destLeft);
            out.append(buffer, static_cast<size_t>(dest - buffer));
            in.remove_prefix(in.size() - sourceLeft);
            // E2BIG only means that the 1024-byte buffer is full. Its content is already in `out`,
            // so the loop goes on with the rest.
            if (result == static_cast<size_t>(-1) && errno != E2BIG) return errno;
        }
        char* dest = buffer;
        size_t destLeft = sizeof buffer;
        iconv(cd_, nullptr, nullptr, &dest, &destLeft);  // flush any shift state
        out.append(buffer, static_cast<size_t>(dest - buffer));
        return 0;
    }
    void ResetState() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

  private:
    iconv_t cd_;
};

Result<std::string> ConvertStrict(const char* to, const char* from, std::string_view text) {
    Converter converter(to, from);
    if (!converter.ok())
        return Result<std::string>::Fail(std::string("no converter from ") + from + " to " + to);
    std::string out;
    // Convert shortens `text`, so the full length is kept first: of 10 bytes with 7 left over, the
    // message names byte 3.
    const size_t length = text.size();
    if (converter.Convert(text, out) != 0)
        return Result<std::string>::Fail(std::string("not ") + from + " text at byte " +
                                         std::to_string(length - text.size()));
    return out;
}

}  // namespace

Result<std::string> SjisToUtf8(std::string_view sjis) {
    return ConvertStrict(kUtf8, kSjis, sjis);
}

Result<std::string> Utf8ToSjis(std::string_view utf8) {
    return ConvertStrict(kSjis, kUtf8, utf8);
}

std::string SjisToUtf8Lossy(std::string_view sjis) {
    Converter converter(kUtf8, kSjis);
    std::string out;
    if (!converter.ok()) return out;
    while (!sjis.empty()) {
        if (converter.Convert(sjis, out) == 0) break;
        out += kReplacement;
        // Dropping one byte makes the input shorter in each round, so the loop ends; the byte
        // after it is then tried as the start of a character.
        sjis.remove_prefix(1);
        converter.ResetState();
    }
    return out;
}

}  // namespace tovi
