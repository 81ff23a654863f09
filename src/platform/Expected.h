// How a platform call that can fail says so: a value, or the system's own
// code and text for why there is none.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace platform {

/// A failed system call: the system's code (errno, GetLastError) and its text.
struct SystemError {
  std::uint32_t code = 0;
  std::string text;
  /// True when a file was there that refused to be opened, rather than none
  /// could be found or made (said only by the calls that open files).
  bool existingFile = false;
  /// True when another program's use of the file refused the call, which a
  /// restart ends (said only by the call that deletes a file).
  bool inUse = false;
};

/// The result of a call that can fail: a T, or an E that says why not.
template <typename T, typename E = SystemError>
class [[nodiscard]] Expected {
 public:
  // Implicit on purpose, so that a function returns either a value or an error as it stands.
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Expected(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  explicit operator bool() const { return state_.index() == 0; }
  T& operator*() { return std::get<0>(state_); }
  const T& operator*() const { return std::get<0>(state_); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }
  const E& error() const { return std::get<1>(state_); }
  T value_or(T fallback) const& { return *this ? **this : std::move(fallback); }

 private:
  std::variant<T, E> state_;
};

/// A call that gives nothing back but can fail.
template <typename E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  Expected(E error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  explicit operator bool() const { return !failed_; }
  const E& error() const { return error_; }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace platform
