// Wiping copies of secrets (passwords, one-time code secrets, the buffers
// they pass through) once they are no longer needed, so that freed memory
// does not keep them.
#pragma once

#include <span>
#include <string>

namespace base {

// Overwrites the bytes with zeros; the compiler cannot drop the writes as
// dead stores.
void Wipe(std::span<char> bytes);
// Overwrites the whole buffer of s (its capacity, where a shorter text may
// have left older bytes) with zeros and empties s.
void Wipe(std::string& s);

// Wipes to, moves from into it, and wipes what the move left in from (a
// short text is copied out of the string object itself, not handed over).
void ReplaceWiping(std::string& to, std::string& from);

// Wipes a text when the scope ends, on every way out.
class WipeAtExit {
 public:
  explicit WipeAtExit(std::string& s) : s_(s) {}
  ~WipeAtExit() { Wipe(s_); }
  WipeAtExit(const WipeAtExit&) = delete;
  WipeAtExit& operator=(const WipeAtExit&) = delete;

 private:
  std::string& s_;
};

}  // namespace base
