#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <type_traits>
#include <vector>

#include "base/format.h"
#include "base/utf.h"
#include "sys/process.h"
#include "sys/internal/process_win.h"
#include "sys/unique_win.h"
#include "sys/win_error.h"

namespace sys {

namespace internal {
UpdateAttributeFunction* updateProcThreadAttribute = UpdateProcThreadAttribute;
}  // namespace internal

namespace {

// What ReadStdout still hands out after CancelStdout: what the child wrote
// before it ended fits easily, and a grandchild that keeps writing cannot
// keep the reader going.
constexpr size_t kDrainLimit = 1 << 20;

class WinProcess final : public Process {
 public:
  WinProcess(UniqueHandle process, DWORD pid, UniqueHandle out, UniqueHandle ioEvent, UniqueHandle cancelEvent)
      : process_(std::move(process)),
        pid_(pid),
        out_(std::move(out)),
        ioEvent_(std::move(ioEvent)),
        cancelEvent_(std::move(cancelEvent)) {}
  int Pid() const override { return static_cast<int>(pid_); }

  // The reading end is overlapped, so that a read can wait for the cancel
  // event beside its data: a blocking read could not be ended from another
  // thread.
  base::Result<size_t> ReadStdout(std::span<char> buffer) override {
    if (!out_) return base::Fail("read stdout: not a pipe");
    for (;;) {
      DWORD want = static_cast<DWORD>(std::min<size_t>(buffer.size(), 1u << 20));
      const bool cancelled = WaitForSingleObject(cancelEvent_.get(), 0) == WAIT_OBJECT_0;
      if (cancelled) {
        DWORD available = 0;
        if (drained_ >= kDrainLimit || !PeekNamedPipe(out_.get(), nullptr, 0, nullptr, &available, nullptr) ||
            available == 0) {
          return size_t{0};
        }
        want = static_cast<DWORD>(std::min<size_t>({want, available, kDrainLimit - drained_}));
      }
      OVERLAPPED ov{};
      ov.hEvent = ioEvent_.get();
      ResetEvent(ov.hEvent);
      if (!ReadFile(out_.get(), buffer.data(), want, nullptr, &ov)) {
        const DWORD err = GetLastError();
        if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return size_t{0};
        if (err != ERROR_IO_PENDING) return base::Fail(base::Errorf("read stdout: %w", WinError("ReadFile", err)));
        const HANDLE waits[2] = {ov.hEvent, cancelEvent_.get()};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) CancelIoEx(out_.get(), &ov);
      }
      DWORD n = 0;
      if (!GetOverlappedResult(out_.get(), &ov, &n, TRUE)) {
        const DWORD err = GetLastError();
        if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return size_t{0};
        if (err == ERROR_OPERATION_ABORTED) continue;  // cancelled: hand out what is left
        return base::Fail(base::Errorf("read stdout: %w", WinError("ReadFile", err)));
      }
      if (cancelled) drained_ += n;
      if (n > 0) return static_cast<size_t>(n);
    }
  }

  void CancelStdout() override {
    if (cancelEvent_) SetEvent(cancelEvent_.get());
  }

  base::Result<WaitOutcome> Wait(std::optional<std::chrono::milliseconds> limit) override {
    DWORD ms = INFINITE;
    if (limit) ms = static_cast<DWORD>(std::min<long long>(std::max<long long>(limit->count(), 0), INFINITE - 1));
    const DWORD r = WaitForSingleObject(process_.get(), ms);
    if (r == WAIT_TIMEOUT) return WaitOutcome{};
    if (r != WAIT_OBJECT_0) return base::Fail(base::Errorf("wait for process %d: %w", Pid(), LastWinError("WaitForSingleObject")));
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) {
      return base::Fail(base::Errorf("wait for process %d: %w", Pid(), LastWinError("GetExitCodeProcess")));
    }
    return WaitOutcome{.exited = true, .code = static_cast<int>(code)};
  }

  base::Status Terminate() override {
    if (!TerminateProcess(process_.get(), 1) && WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) {
      return base::Fail(base::Errorf("terminate process %d: %w", Pid(), LastWinError("TerminateProcess")));
    }
    return {};
  }

 private:
  UniqueHandle process_;
  DWORD pid_;
  UniqueHandle out_;
  UniqueHandle ioEvent_;
  UniqueHandle cancelEvent_;
  size_t drained_ = 0;  // reader's thread only
};

base::Result<UniqueHandle> openNul(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  UniqueHandle h(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
  if (!h) return base::Fail(LastWinError("CreateFileW NUL"));
  return h;
}

base::Result<UniqueHandle> inheritable(HANDLE h) {
  UniqueHandle dup;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), dup.put(), 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return base::Fail(LastWinError("DuplicateHandle"));
  }
  return dup;
}

// A pipe for the child's stdout whose reading end (ours, not inheritable)
// allows overlapped reads; anonymous pipes do not. The name only has to be
// unique: the first-instance flag refuses a name someone else holds.
base::Status makeStdoutPipe(UniqueHandle& read, UniqueHandle& write) {
  static std::atomic<unsigned> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\kestrune-stdout-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(serial++) + L"-" + std::to_wstring(GetTickCount64());
  read.reset(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                              64 * 1024, 0, nullptr));
  if (!read) return base::Fail(LastWinError("CreateNamedPipeW"));
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  write.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!write) return base::Fail(LastWinError("CreateFileW pipe"));
  return {};
}

// An initialised attribute list, deleted before the buffer that holds it.
using UniqueAttributeList =
    base::UniquePtr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, DeleteProcThreadAttributeList>;

// "NAME=value\0...\0\0" for CreateProcessW with CREATE_UNICODE_ENVIRONMENT.
std::wstring environmentBlock(const std::vector<std::string>& env) {
  std::wstring block;
  for (const auto& e : env) {
    block += base::Widen(e);
    block += L'\0';
  }
  if (env.empty()) block += L'\0';
  block += L'\0';
  return block;
}

}  // namespace

base::Result<std::unique_ptr<Process>> StartProcess(const ProcessOptions& o) {
  auto fail = [&](const base::Error& e) { return base::Fail(base::Errorf("start %s: %w", o.program, e)); };
  if (o.stderrMode == Stream::kPipe) return fail(base::Error("stderr cannot be a pipe"));
  auto program = base::WidenZ(o.program);
  if (!program) return fail(program.error());
  for (const auto& a : o.args) {
    if (a.find('\0') != std::string::npos) return fail(base::Error("text contains a NUL character"));
  }
  std::wstring commandLine = base::Widen(BuildCommandLine(o.program, o.args));
  std::optional<std::wstring> workDir;
  if (!o.workDir.empty()) {
    auto w = base::WidenZ(o.workDir);
    if (!w) return fail(w.error());
    workDir = *w;
  }

  auto in = openNul(GENERIC_READ);
  if (!in) return fail(in.error());
  UniqueHandle outRead, outWrite, errWrite, ioEvent, cancelEvent;
  if (o.stdoutMode == Stream::kPipe) {
    if (auto made = makeStdoutPipe(outRead, outWrite); !made) return fail(made.error());
    ioEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    cancelEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!ioEvent || !cancelEvent) return fail(LastWinError("CreateEventW"));
  } else if (o.stdoutMode == Stream::kDiscard) {
    auto nul = openNul(GENERIC_WRITE);
    if (!nul) return fail(nul.error());
    outWrite = std::move(*nul);
  } else if (HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE); h != nullptr && h != INVALID_HANDLE_VALUE) {
    if (auto dup = inheritable(h)) outWrite = std::move(*dup);
  }
  if (o.stderrMode == Stream::kDiscard) {
    auto nul = openNul(GENERIC_WRITE);
    if (!nul) return fail(nul.error());
    errWrite = std::move(*nul);
  } else if (HANDLE h = GetStdHandle(STD_ERROR_HANDLE); h != nullptr && h != INVALID_HANDLE_VALUE) {
    if (auto dup = inheritable(h)) errWrite = std::move(*dup);
  }

  // Only these handles reach the child, so that a pipe of another start
  // running at the same time cannot leak into it and keep that pipe open.
  std::vector<HANDLE> inherit{in->get()};
  if (outWrite) inherit.push_back(outWrite.get());
  if (errWrite) inherit.push_back(errWrite.get());
  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<char> attrBuf(attrSize);
  auto* attrMemory = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrMemory, 1, 0, &attrSize)) {
    return fail(LastWinError("InitializeProcThreadAttributeList"));
  }
  const UniqueAttributeList attrs(attrMemory);
  // Without the list the child would inherit every inheritable handle of
  // this process: no start rather than that.
  if (!internal::updateProcThreadAttribute(attrs.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                           inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return fail(LastWinError("UpdateProcThreadAttribute"));
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in->get();
  si.StartupInfo.hStdOutput = outWrite.get();
  si.StartupInfo.hStdError = errWrite.get();
  si.lpAttributeList = attrs.get();

  std::wstring envBlock;
  if (o.env) envBlock = environmentBlock(*o.env);
  PROCESS_INFORMATION pi{};
  // The launcher has no console of its own: a console program it starts (the
  // injector) would otherwise get a window of its own beside the game. Its
  // output goes through the handles above; a windowed program ignores this.
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  const BOOL ok = CreateProcessW(program->c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                                 o.env ? envBlock.data() : nullptr, workDir ? workDir->c_str() : nullptr,
                                 &si.StartupInfo, &pi);
  if (!ok) return fail(LastWinError("CreateProcessW"));
  UniqueHandle process(pi.hProcess);
  const UniqueHandle thread(pi.hThread);
  return std::unique_ptr<Process>(new WinProcess(std::move(process), pi.dwProcessId, std::move(outRead),
                                                 std::move(ioEvent), std::move(cancelEvent)));
}

int CurrentProcessId() { return static_cast<int>(GetCurrentProcessId()); }

bool ProcessRunning(int pid) {
  const UniqueHandle h(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  // Refused: it is there, but not ours to look at.
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
  return WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

}  // namespace sys
