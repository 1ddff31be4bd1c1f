// Starting and watching child programs: an argument list (quoted by the
// Windows command-line convention on Windows, so paths with spaces and any
// argument arrive whole), a working directory, the inherited or a given
// environment, stdin from the null device, stdout to a pipe or discarded,
// stderr inherited or discarded.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace sys {

enum class Stream { kInherit, kDiscard, kPipe };

struct ProcessOptions {
  std::string program;               // path of the program to run
  std::vector<std::string> args;     // arguments after the program name
  std::string workDir;               // empty: the current folder
  // "NAME=value" entries replacing the whole environment; nullopt inherits.
  std::optional<std::vector<std::string>> env;
  Stream stdoutMode = Stream::kDiscard;  // kPipe: read it with ReadStdout
  Stream stderrMode = Stream::kInherit;  // kPipe is not offered for stderr
};

// What Wait saw: the child's end with its exit code, or the limit passing first.
struct WaitOutcome {
  bool exited = false;  // false: the limit passed while the child still ran
  int code = 0;         // the exit code; 0 unless exited
  friend bool operator==(const WaitOutcome&, const WaitOutcome&) = default;
};

class Process {
 public:
  virtual ~Process() = default;  // closes handles; never kills the child
  virtual int Pid() const = 0;
  // Reads the child's stdout pipe; 0 at its end. Only with Stream::kPipe.
  virtual base::Result<size_t> ReadStdout(std::span<char> buffer) = 0;
  // Ends the reading of stdout from any thread, also while ReadStdout waits
  // in another: from then on ReadStdout hands out only what the pipe already
  // holds, then 0, without waiting for the writers. A grandchild that kept
  // the pipe's writing end can thus never hold a reader up.
  virtual void CancelStdout() = 0;
  // Waits for the child's end; an outcome that has not exited when the limit
  // passes first (no limit: waits as long as it takes).
  virtual base::Result<WaitOutcome> Wait(std::optional<std::chrono::milliseconds> limit = std::nullopt) = 0;
  // Wait and Terminate may run on different threads at the same time.
  virtual base::Status Terminate() = 0;
};

base::Result<std::unique_ptr<Process>> StartProcess(const ProcessOptions& options);

// This process's number.
int CurrentProcessId();
// Whether a process with this number runs (one of another user's counts).
bool ProcessRunning(int pid);

// One argument as the Microsoft C runtime's parser (and CommandLineToArgvW)
// reads it back: backslashes are literal except before a quote, where each
// is doubled and the quote escaped; quoted when needed, or always.
enum class Quotes { kWhenNeeded, kAlways };
void AppendQuotedArgument(std::string& out, std::string_view arg, Quotes quotes = Quotes::kWhenNeeded);

// The Windows command line for a program and its arguments: each quoted
// only when needed, backslashes before quotes doubled, so that
// CommandLineToArgvW gives the same list back.
std::string BuildCommandLine(std::string_view program, std::span<const std::string> args);

}  // namespace sys
