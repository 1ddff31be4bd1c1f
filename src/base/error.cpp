/*
 * Builds errors and searches their cause chains; identity is the address of a shared allocation,
 * so copies of an error match while equal texts do not.
 */
#include "base/error.h"

namespace base {

Error::Error(std::string text) : text_(std::move(text)), identity_(std::make_shared<const char>(0)) {}

Error::Error(std::string text, Error cause)
    : text_(std::move(text)),
      cause_(std::make_shared<const Error>(std::move(cause))),
      identity_(std::make_shared<const char>(0)) {}

bool Is(const Error& err, const Error& target) {
  for (const Error* e = &err; e != nullptr; e = e->Unwrap()) {
    if (e->identity_ == target.identity_) return true;
  }
  return false;
}

const Error ErrNotExist("file does not exist");

}  // namespace base
