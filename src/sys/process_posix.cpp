/*
 * Starts a child with posix_spawn and lets its owner read from it, wait for it and kill it on
 * different threads. StartProcess describes the redirections as spawn file actions, then hands the
 * child's number and the parent's pipe ends to a PosixProcess. Reading watches two pipes, so that
 * CancelStdout can wake a blocked reader through the second. Waiting notices the child's end first
 * and reaps it as a separate step, under the mutex that Terminate also takes.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "sys/process.h"
#include "sys/unique_posix.h"

extern char** environ;

namespace sys {
namespace {

// What ReadStdout still hands out after CancelStdout: what the child wrote
// before it ended fits easily, and a grandchild that keeps writing cannot
// keep the reader going.
constexpr size_t kDrainLimit = 1 << 20;

class PosixProcess final : public Process {
 public:
  PosixProcess(pid_t pid, UniqueFd out, UniqueFd cancelRead, UniqueFd cancelWrite)
      : pid_(pid), out_(std::move(out)), cancelRead_(std::move(cancelRead)), cancelWrite_(std::move(cancelWrite)) {}
  int Pid() const override { return pid_; }

  base::Result<size_t> ReadStdout(std::span<char> buffer) override {
    if (!out_) return base::Fail("read stdout: not a pipe");
    for (;;) {
      if (cancelled_.load()) {
        pollfd ready{out_.get(), POLLIN, 0};
        // A poll timeout of 0 never waits: an empty pipe or a spent limit reads as the end.
        if (drained_ >= kDrainLimit || ::poll(&ready, 1, 0) <= 0) return size_t{0};
      } else {
        pollfd fds[2] = {{out_.get(), POLLIN, 0}, {cancelRead_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return base::Fail(base::Errorf("read stdout: %s", std::strerror(errno)));
        }
        // A closed pipe sets POLLHUP in revents, so the real end goes on to read, which returns 0.
        // Only a wake-up alone comes back round, to the cancelled branch.
        if (fds[0].revents == 0) continue;  // woken by CancelStdout
      }
      // After 1,000,000 drained bytes a 64 KiB buffer gets at most 48,576. The limit check above
      // keeps this subtraction from wrapping.
      const size_t want = cancelled_.load() ? std::min(buffer.size(), kDrainLimit - drained_) : buffer.size();
      const ssize_t n = ::read(out_.get(), buffer.data(), want);
      if (n >= 0) {
        if (cancelled_.load()) drained_ += static_cast<size_t>(n);
        return static_cast<size_t>(n);
      }
      if (errno != EINTR) return base::Fail(base::Errorf("read stdout: %s", std::strerror(errno)));
    }
  }

  void CancelStdout() override {
    // Without a stdout pipe there is nothing to wake. The flag is set before the byte is written,
    // so a woken reader finds it set, and exchange lets only the first call write.
    if (!cancelWrite_ || cancelled_.exchange(true)) return;
    const char wake = 1;
    (void)!::write(cancelWrite_.get(), &wake, 1);
  }

  base::Result<WaitOutcome> Wait(std::optional<std::chrono::milliseconds> limit) override {
    // Once the child is reaped, waitid would fail for its number, so the stored code answers every
    // later Wait.
    if (auto code = reaped()) return WaitOutcome{.exited = true, .code = *code};
    const auto deadline = limit ? std::chrono::steady_clock::now() + *limit : std::chrono::steady_clock::time_point::max();
    for (;;) {
      // Waits without reaping, so that Terminate on another thread can never
      // signal a number that has been handed to a new process meanwhile.
      siginfo_t info{};
      // With WNOHANG a child still running also gives 0, but leaves si_pid at the zero set above;
      // hence the comparison with pid_.
      const int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (limit ? WNOHANG : 0));
      if (r == 0 && info.si_pid == pid_) return reap();
      if (r < 0 && errno != EINTR) {
        if (auto code = reaped()) return WaitOutcome{.exited = true, .code = *code};  // reaped by a Wait on another thread
        return base::Fail(base::Errorf("wait for process %d: %s", pid_, std::strerror(errno)));
      }
      // Tested after waitid, so even a limit of 0 notices a child that has already ended.
      if (limit && std::chrono::steady_clock::now() >= deadline) return WaitOutcome{};
      if (limit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  base::Status Terminate() override {
    // Held across both the check and the kill: an unreaped child keeps its number, and reap cannot
    // run in between. The child is not reaped here; that is left to Wait.
    std::lock_guard lock(mu_);
    if (exitCode_) return {};
    if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) {
      return base::Fail(base::Errorf("terminate process %d: %s", pid_, std::strerror(errno)));
    }
    return {};
  }

 private:
  std::optional<int> reaped() {
    std::lock_guard lock(mu_);
    return exitCode_;
  }
  base::Result<WaitOutcome> reap() {
    std::lock_guard lock(mu_);
    // Two Waits can both see the child's end; the second to get the lock takes the code the first
    // one stored.
    if (exitCode_) return WaitOutcome{.exited = true, .code = *exitCode_};
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pid_) return base::Fail(base::Errorf("wait for process %d: %s", pid_, std::strerror(errno)));
    // A child ended by a signal gets 128 plus its number, as in a shell: SIGKILL from Terminate
    // gives 137.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return WaitOutcome{.exited = true, .code = *exitCode_};
  }

  pid_t pid_;
  UniqueFd out_;
  UniqueFd cancelRead_;
  UniqueFd cancelWrite_;
  std::atomic<bool> cancelled_{false};
  size_t drained_ = 0;  // reader's thread only
  std::mutex mu_;       // guards exitCode_, and keeps Terminate off a reaped number
  std::optional<int> exitCode_;
};

// Frees the action list on every return from StartProcess.
struct FileActions {
  posix_spawn_file_actions_t a;
  FileActions() { posix_spawn_file_actions_init(&a); }
  ~FileActions() { posix_spawn_file_actions_destroy(&a); }
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

base::Status makePipe(Pipe& pipe, int flags) {
  int fds[2];
  // Setting close-on-exec as the pipe is made leaves no moment in which a child started by another
  // thread could inherit its ends.
  if (::pipe2(fds, flags) != 0) return base::Fail(base::Errorf("pipe: %s", std::strerror(errno)));
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
  return {};
}

}  // namespace

base::Result<std::unique_ptr<Process>> StartProcess(const ProcessOptions& o) {
  if (o.stderrMode == Stream::kPipe) return base::Fail("start process: stderr cannot be a pipe");
  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.a, 0, "/dev/null", O_RDONLY, 0);
  Pipe out, cancel;
  if (o.stdoutMode == Stream::kPipe) {
    if (auto st = makePipe(out, O_CLOEXEC); !st) return base::Fail(base::Errorf("start %s: %w", o.program, st.error()));
    // Non-blocking, so that CancelStdout cannot get stuck in its write.
    if (auto st = makePipe(cancel, O_CLOEXEC | O_NONBLOCK); !st) {
      return base::Fail(base::Errorf("start %s: %w", o.program, st.error()));
    }
    // The copy at 1 does not carry close-on-exec, so it survives into the program while the pipe's
    // original ends close.
    posix_spawn_file_actions_adddup2(&fa.a, out.write.get(), 1);
  } else if (o.stdoutMode == Stream::kDiscard) {
    posix_spawn_file_actions_addopen(&fa.a, 1, "/dev/null", O_WRONLY, 0);
  }
  if (o.stderrMode == Stream::kDiscard) posix_spawn_file_actions_addopen(&fa.a, 2, "/dev/null", O_WRONLY, 0);
  // The child changes folder before it runs the program, so a relative program path is taken from
  // workDir.
  if (!o.workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa.a, o.workDir.c_str());

  std::vector<char*> argv;
  // These pointers borrow the strings in o, which must stay unchanged until posix_spawn returns.
  argv.push_back(const_cast<char*>(o.program.c_str()));
  for (const auto& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (o.env) {
    for (const auto& e : *o.env) envp.push_back(const_cast<char*>(e.c_str()));
    // An empty list still gets its terminator, so the child starts with no environment instead of
    // inheriting one.
    envp.push_back(nullptr);
  }
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, o.program.c_str(), &fa.a, nullptr, argv.data(), o.env ? envp.data() : environ);
  // Only the child writes to its stdout: the pipe ends once it and its own
  // children are gone.
  out.write.reset();
  // posix_spawn returns the error number itself instead of setting errno.
  if (rc != 0) {
    if (rc == ENOENT) return base::Fail(base::Errorf("start %s: %w", o.program, base::ErrNotExist));
    return base::Fail(base::Errorf("start %s: %s", o.program, std::strerror(rc)));
  }
  return std::unique_ptr<Process>(
      new PosixProcess(pid, std::move(out.read), std::move(cancel.read), std::move(cancel.write)));
}

int CurrentProcessId() { return static_cast<int>(::getpid()); }

bool ProcessRunning(int pid) {
  // EPERM: it is there, but another user's.
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

}  // namespace sys
