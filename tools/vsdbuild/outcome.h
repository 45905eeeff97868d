// A value or one error message: what the dictionary builder's steps return.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace tovi::vsd {

template <class T>
class Outcome {
  public:
    Outcome(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
    static Outcome Failure(std::string message) {
        Outcome o;
        o.error_ = std::move(message);
        return o;
    }

    bool ok() const { return value_.has_value(); }
    const T& value() const& { return *value_; }
    T& value() & { return *value_; }
    T&& value() && { return std::move(*value_); }
    // Empty when ok().
    const std::string& error() const { return error_; }

  private:
    Outcome() = default;
    std::optional<T> value_;
    std::string error_;
};

}  // namespace tovi::vsd
