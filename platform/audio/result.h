// A value or an error text, for the audio and synthesiser layers.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace tovi::audio {

struct Error {
    Error() = default;
    Error(std::string messageText, std::string detailText = {})
        : message(std::move(messageText)), detail(std::move(detailText)) {}

    std::string message;  // what the user is told
    std::string detail;   // why, for a log or a second line; may be empty

    // The message followed by the detail in parentheses when there is one.
    std::string Text() const { return detail.empty() ? message : message + " (" + detail + ")"; }
};

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const {
        assert(ok());
        return std::get<0>(v_);
    }
    T& operator*() { return value(); }
    T* operator->() { return &value(); }
    const Error& error() const {
        assert(!ok());
        return std::get<1>(v_);
    }

  private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const Error& error() const {
        assert(!ok_);
        return error_;
    }

  private:
    Error error_;
    bool ok_ = true;
};

using Status = Result<void>;

}  // namespace tovi::audio
