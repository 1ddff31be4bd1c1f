/*
 * Locates the helper programs, reads their output and ties the life of child processes to C++
 * scopes. OwnerChildren runs one child to its end and leaves a second one running, which its
 * destructor terminates and then waits for.
 */
#include "tests/support/programs.h"

#include <gtest/gtest.h>


namespace testsupport {

std::string TestProgram(std::string_view name) {
  std::string dir = KESTRUNE_TESTBIN_DIR;
#ifdef _WIN32
  // Wine maps the Linux root to drive Z:.
  for (char& c : dir) {
    if (c == '/') c = '\\';
  }
  return "Z:" + dir + "\\" + std::string(name) + ".exe";
#else
  return dir + "/" + std::string(name);
#endif
}

// Reads one byte at a time, so nothing after the line feed is consumed and the next call starts at
// the next line.
std::string ReadLine(sys::Process& child) {
  std::string line;
  char c;
  for (;;) {
    auto n = child.ReadStdout({&c, 1});
    // The order matters: c is only looked at once a read has filled it.
    if (!n || *n == 0 || c == '\n') break;
    line += c;
  }
  if (line.ends_with('\r')) line.pop_back();  // text-mode stdout on Windows
  return line;
}

TerminateAtExit::~TerminateAtExit() {
  (void)child_.Terminate();
  (void)child_.Wait();
}

OwnerChildren::OwnerChildren() {
  ScopedEnv record("FAKE_CHILD_RECORD", records_.Join("fake_child.json"));
  auto ended = sys::StartProcess({.program = TestProgram("fake_child")});
  if (!ended || !(*ended)->Wait()) {
    ADD_FAILURE() << "the child that ends did not run";
    return;
  }
  endedPid_ = (*ended)->Pid();
  // Set only after the first child has ended, so that one runs without it.
  ScopedEnv sleep("FAKE_CHILD_SLEEP_MS", "60000");
  auto started = sys::StartProcess({.program = TestProgram("fake_child")});
  if (!started) {
    ADD_FAILURE() << started.error().Text();
    return;
  }
  running_ = std::move(*started);
}

OwnerChildren::~OwnerChildren() {
  if (running_ != nullptr) {
    (void)running_->Terminate();
    (void)running_->Wait();
  }
}

}  // namespace testsupport
