// Paths of the helper programs built for tests (fake_child and friends).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "sys/process.h"
#include "tests/support/temp_dir.h"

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

// Process numbers for a test of "does its owner still run": a fake child
// that has ended, and one that sleeps until this goes (it is ended then).
// Their records go to a temporary folder of their own (recordsDir).
class OwnerChildren {
 public:
  OwnerChildren();
  ~OwnerChildren();
  OwnerChildren(const OwnerChildren&) = delete;
  OwnerChildren& operator=(const OwnerChildren&) = delete;

  // Both children started (and the first ended); a failure is reported.
  bool ok() const { return endedPid_ != 0 && running_ != nullptr; }
  int endedPid() const { return endedPid_; }
  int runningPid() const { return running_ != nullptr ? running_->Pid() : 0; }
  const std::string& recordsDir() const { return records_.path(); }

 private:
  TempDir records_;
  int endedPid_ = 0;
  std::unique_ptr<sys::Process> running_;
};

}  // namespace testsupport
