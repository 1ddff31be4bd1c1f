// Paths of the helper programs built for tests (fake_child and friends).
#pragma once

#include <string>
#include <string_view>

#include "sys/process.h"

namespace testsupport {

// The full path of a test program built into the build's testbin folder, in
// the platform's form (a Z:\ path under Wine).
std::string TestProgram(std::string_view name);

// The child's next line on stdout (started with Stream::kPipe), without its
// line end; what came before the end when the output ends first.
std::string ReadLine(sys::Process& child);

// Ends the child when the scope ends, also after a failed assertion, so that
// a child told to wait to be killed never outlives its test.
class TerminateAtExit {
 public:
  explicit TerminateAtExit(sys::Process& child) : child_(child) {}
  ~TerminateAtExit();
  TerminateAtExit(const TerminateAtExit&) = delete;
  TerminateAtExit& operator=(const TerminateAtExit&) = delete;

 private:
  sys::Process& child_;
};

}  // namespace testsupport
