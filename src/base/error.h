// Errors are values: an Error carries a text and may wrap a cause.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace base {

class [[nodiscard]] Error {
 public:
  // A new error with its own identity; a namespace-scope Error made this way
  // serves as a sentinel that Is() finds through any depth of wrapping.
  explicit Error(std::string text);
  // An error whose text already holds the cause's text ("ctx: cause").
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

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }
inline std::unexpected<Error> Fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }

// Sentinel for a file, or a folder on its path, that does not exist.
extern const Error ErrNotExist;

}  // namespace base
