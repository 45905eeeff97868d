// Results inside C++ code: a value, or an error saying what went wrong. An
// error may carry a code (one of the 32-bit result codes below, or a number
// its caller defines) when a caller chooses by it; the text is what a user is
// shown either way.
#pragma once

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tovi {

// 32-bit result codes of the file readers, which report them as their own
// return values: the top bit marks failure.
inline constexpr int32_t kResultOk = 0;
inline constexpr int32_t kResultOutOfMemory =
    static_cast<int32_t>(0x80000001u);  // also: unreadable file
inline constexpr int32_t kResultOpenFailed =
    static_cast<int32_t>(0x80000002u);  // also: write failure
inline constexpr int32_t kResultReadFailed = static_cast<int32_t>(0x80000003u);

inline constexpr bool Failed(int32_t code) {
    return code < 0;
}

struct Error {
    Error() = default;
    explicit Error(std::string messageText, std::string detailText = {})
        : message(std::move(messageText)), detail(std::move(detailText)) {}

    std::string message;          // what the user is told
    std::string detail;           // why, for a log or a second line; may be empty
    std::optional<int32_t> code;  // for a caller that chooses by it

    static Error WithCode(int32_t codeValue, std::string messageText, std::string detailText = {}) {
        Error error(std::move(messageText), std::move(detailText));
        error.code = codeValue;
        return error;
    }

    // The message followed by the detail in parentheses when there is one.
    std::string Text() const { return detail.empty() ? message : message + " (" + detail + ")"; }
};

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::move(value)) {}      // NOLINT: implicit on purpose
    Result(Error error) : v_(std::move(error)) {}  // NOLINT: implicit on purpose
    static Result Fail(std::string message) { return Result(Error(std::move(message))); }

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Only on success.
    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    // Only on failure.
    const Error& error() const {
        assert(!ok());
        return std::get<1>(v_);
    }

  private:
    std::variant<T, Error> v_;
};

// Success, or a failure with its error.
template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT: implicit on purpose
    static Result Ok() { return {}; }
    static Result Fail(std::string message) { return Result(Error(std::move(message))); }

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    // Only on failure.
    const Error& error() const {
        assert(!ok_);
        return error_;
    }

  private:
    Error error_;
    bool ok_ = true;
};

using Status = Result<void>;

}  // namespace tovi
