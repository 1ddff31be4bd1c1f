// Errors are values: an Error carries a text and may wrap a cause.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace base {

class [[nodiscard]] Error {
 public:
  // A new error with its own identity; a namespace-scope Error made this way
  // serves as a sentinel that Is() finds through any depth of wrapping.
  explicit Error(std::string text);
  // An error that wraps cause: its text holds the cause's ("ctx: cause"), or
  // says more than a sentinel's does ("zip: entry "a" fails its CRC-32
  // check" wrapping "zip: checksum error").
  Error(std::string text, Error cause);

  const std::string& Text() const { return text_; }
  // The wrapped cause, or nullptr.
  const Error* Unwrap() const { return cause_.get(); }

  friend bool Is(const Error& err, const Error& target);

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const char> identity_;
};

// True when err, or any error it wraps, is target (or a copy of it).
bool Is(const Error& err, const Error& target);

// A class rather than an alias of std::expected so that a dropped result does
// not compile; it converts to and from std::expected<T, Error> both ways.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  using Base::operator=;
  Result() = default;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}

  // `!r` on a Result<bool> reads like a test of the value but tests for an
  // error; such a Result says has_value() instead.
  constexpr explicit operator bool() const noexcept
    requires(!std::is_same_v<T, bool>)
  {
    return this->has_value();
  }
  explicit operator bool() const
    requires std::is_same_v<T, bool>
  = delete;
};
using Status = Result<void>;

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }
inline std::unexpected<Error> Fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }

// Sentinel for a file, or a folder on its path, that does not exist.
extern const Error ErrNotExist;

}  // namespace base
