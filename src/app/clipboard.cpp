#include <cstring>
#include <string_view>

#include "app/app.h"
#include "base/format.h"
#include "base/utf.h"
#include "sys/unique_win.h"

namespace app {
namespace {

constexpr UINT kClipboardMemoryFlags = GMEM_MOVEABLE;

struct ClipboardCloser {
  ~ClipboardCloser() { CloseClipboard(); }
};

// Puts a DWORD under a registered format; best effort.
void PutDword(const wchar_t* formatName, DWORD value) {
  const UINT format = RegisterClipboardFormatW(formatName);
  if (format == 0) return;
  sys::UniqueGlobal memory(GlobalAlloc(kClipboardMemoryFlags, sizeof value));
  if (!memory) return;
  void* p = GlobalLock(memory.get());
  if (p == nullptr) return;
  std::memcpy(p, &value, sizeof value);
  GlobalUnlock(memory.get());
  // Once accepted, the memory is the clipboard's.
  if (SetClipboardData(format, memory.get()) != nullptr) (void)memory.release();
}

}  // namespace

base::Status setClipboardText(std::string_view text, bool keepPrivate) {
  if (!OpenClipboard(nullptr)) return base::Fail("OpenClipboard failed");
  ClipboardCloser closer;
  if (!EmptyClipboard()) return base::Fail("EmptyClipboard failed");
  auto wide = base::WidenZ(text);
  if (!wide) return base::Fail(base::Errorf("UTF16 conversion: %w", wide.error()));
  if (keepPrivate) {
    // Windows keeps a secret out of clipboard history, cloud sync and
    // clipboard monitors when these formats are present; pasting still works.
    PutDword(L"ExcludeClipboardContentFromMonitorProcessing", 0);
    PutDword(L"CanIncludeInClipboardHistory", 0);
    PutDword(L"CanUploadToCloudClipboard", 0);
  }
  const size_t bytes = (wide->size() + 1) * sizeof(wchar_t);
  sys::UniqueGlobal memory(GlobalAlloc(kClipboardMemoryFlags, bytes));
  if (!memory) return base::Fail("GlobalAlloc failed");
  void* p = GlobalLock(memory.get());
  if (p == nullptr) return base::Fail("GlobalLock failed");
  std::memcpy(p, wide->c_str(), bytes);
  GlobalUnlock(memory.get());
  if (SetClipboardData(CF_UNICODETEXT, memory.get()) == nullptr) return base::Fail("SetClipboardData failed");
  (void)memory.release();  // the clipboard's now
  return {};
}

bool clearClipboardIfHolds(std::string_view text) {
  auto wide = base::WidenZ(text);
  if (!wide || !OpenClipboard(nullptr)) return false;
  ClipboardCloser closer;
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (data == nullptr) return false;
  const auto* held = static_cast<const wchar_t*>(GlobalLock(data));
  if (held == nullptr) return false;
  // The terminating zero takes part, so a longer text is not ours.
  const std::wstring_view want(wide->c_str(), wide->size() + 1);
  const bool ours = GlobalSize(data) / sizeof(wchar_t) >= want.size() && std::wstring_view(held, want.size()) == want;
  GlobalUnlock(data);
  return ours && EmptyClipboard();
}

}  // namespace app
