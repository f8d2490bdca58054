// Error values for the core: a call either yields its value or the errno
// (or resolver code) it failed with, read once where the failure happened.
#pragma once

#include <cerrno>
#include <optional>
#include <utility>

namespace zantproxy::core {

class [[nodiscard]] Status {
 public:
  constexpr Status() = default;
  static constexpr Status Error(int err) { return Status(err); }
  // Captures errno of the call that has just failed.
  static Status FromErrno() { return Status(errno != 0 ? errno : EIO); }

  constexpr bool ok() const { return err_ == 0; }
  constexpr int error() const { return err_; }

 private:
  constexpr explicit Status(int err) : err_(err) {}
  int err_ = 0;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}                        // NOLINT: implicit by design
  Result(Status status) : err_(status.ok() ? EIO : status.error()) {}  // NOLINT
  static Result Error(int err) { return Result(Status::Error(err)); }
  static Result FromErrno() { return Result(Status::FromErrno()); }

  bool ok() const { return value_.has_value(); }
  int error() const { return err_; }
  Status status() const { return ok() ? Status() : Status::Error(err_); }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  int err_ = 0;
};

}  // namespace zantproxy::core
