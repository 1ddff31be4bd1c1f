#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "sys/process.h"

extern char** environ;

namespace sys {
namespace {

class PosixProcess final : public Process {
 public:
  PosixProcess(pid_t pid, int out) : pid_(pid), out_(out) {}
  ~PosixProcess() override {
    if (out_ >= 0) ::close(out_);
  }
  int Pid() const override { return pid_; }

  base::Result<size_t> ReadStdout(std::span<char> buffer) override {
    if (out_ < 0) return base::Fail("read stdout: not a pipe");
    for (;;) {
      const ssize_t n = ::read(out_, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return base::Fail(base::Errorf("read stdout: %s", std::strerror(errno)));
    }
  }

  base::Result<std::optional<int>> Wait(std::optional<std::chrono::milliseconds> limit) override {
    if (exitCode_) return exitCode_;
    const auto deadline = limit ? std::chrono::steady_clock::now() + *limit : std::chrono::steady_clock::time_point::max();
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, limit ? WNOHANG : 0);
      if (r == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exitCode_;
      }
      if (r < 0 && errno != EINTR) return base::Fail(base::Errorf("wait for process %d: %s", pid_, std::strerror(errno)));
      if (limit && std::chrono::steady_clock::now() >= deadline) return std::optional<int>();
      if (limit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  base::Status Terminate() override {
    if (exitCode_) return {};
    if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) {
      return base::Fail(base::Errorf("terminate process %d: %s", pid_, std::strerror(errno)));
    }
    return {};
  }

 private:
  pid_t pid_;
  int out_;
  std::optional<int> exitCode_;
};

struct FileActions {
  posix_spawn_file_actions_t a;
  FileActions() { posix_spawn_file_actions_init(&a); }
  ~FileActions() { posix_spawn_file_actions_destroy(&a); }
};

}  // namespace

base::Result<std::unique_ptr<Process>> StartProcess(const ProcessOptions& o) {
  if (o.stderrMode == Stream::kPipe) return base::Fail("start process: stderr cannot be a pipe");
  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.a, 0, "/dev/null", O_RDONLY, 0);
  int pipeFds[2] = {-1, -1};
  if (o.stdoutMode == Stream::kPipe) {
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return base::Fail(base::Errorf("start %s: pipe: %s", o.program, std::strerror(errno)));
    posix_spawn_file_actions_adddup2(&fa.a, pipeFds[1], 1);
  } else if (o.stdoutMode == Stream::kDiscard) {
    posix_spawn_file_actions_addopen(&fa.a, 1, "/dev/null", O_WRONLY, 0);
  }
  if (o.stderrMode == Stream::kDiscard) posix_spawn_file_actions_addopen(&fa.a, 2, "/dev/null", O_WRONLY, 0);
  if (!o.workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa.a, o.workDir.c_str());

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(o.program.c_str()));
  for (const auto& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (o.env) {
    for (const auto& e : *o.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, o.program.c_str(), &fa.a, nullptr, argv.data(), o.env ? envp.data() : environ);
  if (pipeFds[1] >= 0) ::close(pipeFds[1]);
  if (rc != 0) {
    if (pipeFds[0] >= 0) ::close(pipeFds[0]);
    if (rc == ENOENT) return base::Fail(base::Errorf("start %s: %w", o.program, base::ErrNotExist));
    return base::Fail(base::Errorf("start %s: %s", o.program, std::strerror(rc)));
  }
  return std::unique_ptr<Process>(new PosixProcess(pid, pipeFds[0]));
}

}  // namespace sys
