// Results inside C++ code: a value or one line saying what went wrong. The
// 32-bit result codes stay at the boundaries that define them.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace tovi {

// Success, or a failure with its message.
class Status {
  public:
    Status() = default;
    static Status Ok() { return Status(); }
    static Status Fail(std::string message) { return Status(std::move(message), true); }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }

  private:
    Status(std::string message, bool failed) : error_(std::move(message)), failed_(failed) {}
    std::string error_;
    bool failed_ = false;
};

template <class T>
class Result {
  public:
    Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
    static Result Fail(std::string message) { return Result(std::move(message), 0); }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }
    // Only on success.
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }

  private:
    Result(std::string message, int) : error_(std::move(message)) {}
    std::optional<T> value_;
    std::string error_;
};

}  // namespace tovi
