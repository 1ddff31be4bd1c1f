// Looks at the running launcher's window from another process, as a screen
// reader does, for the end-to-end tests. It runs in the launcher's Wine
// prefix while the launcher is up, and writes one JSON object to OUT.
//
//   a11y_probe OUT names         the window's DPI, and the edit boxes, top to
//                                bottom: each one's name through MSAA
//                                (AccessibleObjectFromWindow on OBJID_CLIENT,
//                                get_accName) and through UI Automation
//                                (ElementFromHandle, CurrentName; where the
//                                system lacks that client, the node functions
//                                it is made of), or why it cannot read them
//   a11y_probe OUT focus [NAME]  the control with the keyboard focus (from
//                                GetGUIThreadInfo of the window's thread);
//                                with NAME, once its name is NAME, or what it
//                                is after kSettleLimitMs
//   a11y_probe OUT controls      every control of the window in creation
//                                order: class, text, name, enabled, checked,
//                                the centre of its rectangle on the screen
//
// A control's "name" is what a screen reader says for it: its MSAA name, or
// "(...)" saying why there is none. An edit box's own text never goes out,
// only its length: the password field holds one.
#include <windows.h>
#include <oleacc.h>
#include <uiautomationclient.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/utf.h"
#include "sys/unique_win.h"

namespace {

// How long the window or an awaited focus may take: a safety net only.
constexpr int kSettleLimitMs = 10000;
constexpr int kPollMs = 20;

// UI Automation's client interfaces, which the mingw-w64 headers here lack:
// only the slots up to the ones called, in the order of the system's
// UIAutomationClient.h. The others are never called; their parameters are
// left out.
struct IUIAutomationElement : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetFocus() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRuntimeId() = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFirst() = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAll() = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFirstBuildCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAllBuildCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE BuildUpdatedCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValueEx() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValue() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValueEx() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPatternAs() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPatternAs() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPattern() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPattern() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedParent() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedChildren() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentProcessId() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentControlType() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentLocalizedControlType() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentName(BSTR* name) = 0;
};
struct IUIAutomation : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CompareElements() = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareRuntimeIds() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRootElement() = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(void* window, IUIAutomationElement** element) = 0;
};
constexpr CLSID kClsidCUIAutomation = {0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
constexpr IID kIidIUIAutomation = {0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};

std::string hresult(const char* call, HRESULT hr) {
  return base::Sprintf("%s failed: 0x%08x", call, static_cast<uint32_t>(hr));
}

// In place of a name: why there is none.
std::string noName(const char* call, HRESULT hr) { return "(" + hresult(call, hr) + ")"; }

// Takes the BSTR.
std::string fromBstr(BSTR text) {
  std::string out = base::Narrow(std::wstring_view(text, SysStringLen(text)));
  SysFreeString(text);
  return out;
}

std::string className(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return base::Narrow(name);
}

// Another process's window text, as any program reads it.
std::string windowText(HWND window) {
  std::wstring text(static_cast<size_t>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0)) + 1, L'\0');
  const auto n = SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return base::Narrow(text);
}

std::string msaaName(HWND window) {
  sys::ComPtr<IAccessible> object;
  const HRESULT hr = AccessibleObjectFromWindow(window, OBJID_CLIENT, __uuidof(IAccessible),
                                                reinterpret_cast<void**>(object.put()));
  if (FAILED(hr)) return noName("AccessibleObjectFromWindow", hr);
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr;
  const HRESULT got = object->get_accName(self, &name);
  if (got != S_OK) return noName("get_accName", got);
  return name != nullptr ? fromBstr(name) : "(no name)";
}

HWND findForm() {
  for (int waited = 0; waited < kSettleLimitMs; waited += kPollMs) {
    if (const HWND form = FindWindowW(L"KestruneForm", L"Kestrune"); form != nullptr && IsWindowVisible(form)) {
      return form;
    }
    Sleep(kPollMs);
  }
  return nullptr;
}

// In creation order: controls' ids count up as they are made, while the
// z-order is the Tab order.
std::vector<HWND> controlsOf(HWND form) {
  std::vector<HWND> out;
  for (HWND child = GetWindow(form, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    out.push_back(child);
  }
  std::sort(out.begin(), out.end(), [](HWND a, HWND b) { return GetDlgCtrlID(a) < GetDlgCtrlID(b); });
  return out;
}

nlohmann::json describe(HWND control) {
  nlohmann::json d = {{"class", className(control)}, {"name", msaaName(control)}};
  if (d["class"] == "Edit") {
    d["textLength"] = SendMessageW(control, WM_GETTEXTLENGTH, 0, 0);
  } else {
    d["text"] = windowText(control);
  }
  return d;
}

// UI Automation's names through its COM client; nullopt, with why in
// unavailable, when the system has no such class.
std::optional<nlohmann::json> uiaClientNames(const std::vector<HWND>& edits, std::string& unavailable) {
  sys::ComPtr<IUIAutomation> automation;
  const HRESULT made = CoCreateInstance(kClsidCUIAutomation, nullptr, CLSCTX_INPROC_SERVER, kIidIUIAutomation,
                                        reinterpret_cast<void**>(automation.put()));
  if (FAILED(made)) {
    unavailable = hresult("CoCreateInstance(CUIAutomation)", made);
    if (made == REGDB_E_CLASSNOTREG) unavailable += " (REGDB_E_CLASSNOTREG)";
    return std::nullopt;
  }
  nlohmann::json names = nlohmann::json::array();
  for (HWND edit : edits) {
    sys::ComPtr<IUIAutomationElement> element;
    if (const HRESULT hr = automation->ElementFromHandle(edit, element.put()); FAILED(hr) || !element) {
      names.push_back(noName("ElementFromHandle", hr));
      continue;
    }
    BSTR name = nullptr;
    const HRESULT hr = element->get_CurrentName(&name);
    names.push_back(FAILED(hr) ? noName("get_CurrentName", hr) : name != nullptr ? fromBstr(name) : "(no name)");
  }
  return names;
}

// The same through the node functions of uiautomationcore, which the COM
// client is built on; nullopt, with why in unavailable, without them.
std::optional<nlohmann::json> uiaNodeNames(const std::vector<HWND>& edits, std::string& unavailable) {
  // The mingw-w64 header of these functions does not compile as C++; a
  // node is a handle.
  using Node = void*;
  using NodeFromHandle = HRESULT(WINAPI*)(HWND, Node*);
  using GetPropertyValue = HRESULT(WINAPI*)(Node, int, VARIANT*);
  using NodeRelease = BOOL(WINAPI*)(Node);
  const HMODULE core = LoadLibraryW(L"uiautomationcore.dll");
  const auto fromHandle = reinterpret_cast<NodeFromHandle>(
      reinterpret_cast<void*>(core ? GetProcAddress(core, "UiaNodeFromHandle") : nullptr));
  const auto property = reinterpret_cast<GetPropertyValue>(
      reinterpret_cast<void*>(core ? GetProcAddress(core, "UiaGetPropertyValue") : nullptr));
  const auto release = reinterpret_cast<NodeRelease>(
      reinterpret_cast<void*>(core ? GetProcAddress(core, "UiaNodeRelease") : nullptr));
  if (fromHandle == nullptr || property == nullptr || release == nullptr) {
    unavailable = "uiautomationcore.dll lacks UiaNodeFromHandle, UiaGetPropertyValue or UiaNodeRelease";
    return std::nullopt;
  }
  nlohmann::json names = nlohmann::json::array();
  for (HWND edit : edits) {
    Node node = nullptr;
    if (const HRESULT hr = fromHandle(edit, &node); FAILED(hr) || node == nullptr) {
      // Wine 8 has the function, but not yet the bridge from a window's
      // MSAA object to a node.
      if (hr == E_NOTIMPL) {
        unavailable = hresult("UiaNodeFromHandle", hr) + " (E_NOTIMPL)";
        return std::nullopt;
      }
      names.push_back(noName("UiaNodeFromHandle", hr));
      continue;
    }
    VARIANT value{};
    const HRESULT hr = property(node, UIA_NamePropertyId, &value);
    if (FAILED(hr)) {
      names.push_back(noName("UiaGetPropertyValue", hr));
    } else if (value.vt != VT_BSTR) {
      names.push_back(base::Sprintf("(a name of variant type %d)", static_cast<int>(value.vt)));
    } else {
      names.push_back(base::Narrow(std::wstring_view(value.bstrVal, SysStringLen(value.bstrVal))));
    }
    VariantClear(&value);
    release(node);
  }
  return names;
}

// "uia": the names and the way they were read, or "uiaUnavailable": why
// neither way is there.
void uia(const std::vector<HWND>& edits, nlohmann::json& out) {
  std::string noClient, noNodes;
  if (auto names = uiaClientNames(edits, noClient)) {
    out["uia"] = {{"via", "IUIAutomation::ElementFromHandle, CurrentName"}, {"names", *names}};
  } else if (auto names = uiaNodeNames(edits, noNodes)) {
    out["uia"] = {{"via", "UiaNodeFromHandle, UiaGetPropertyValue(UIA_NamePropertyId), as " + noClient},
                  {"names", *names}};
  } else {
    out["uiaUnavailable"] = noClient + "; " + noNodes;
  }
}

nlohmann::json names(HWND form) {
  std::vector<HWND> edits;
  for (HWND control : controlsOf(form)) {
    if (className(control) == "Edit") edits.push_back(control);
  }
  std::sort(edits.begin(), edits.end(), [](HWND a, HWND b) {
    RECT ra{}, rb{};
    GetWindowRect(a, &ra);
    GetWindowRect(b, &rb);
    return ra.top < rb.top;
  });
  nlohmann::json msaa = nlohmann::json::array();
  for (HWND edit : edits) msaa.push_back(msaaName(edit));
  nlohmann::json out = {{"dpi", GetDpiForWindow(form)}, {"msaa", msaa}};

  uia(edits, out);
  return out;
}

HWND focusOf(HWND form) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(form, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

nlohmann::json focus(HWND form, const std::string& want) {
  nlohmann::json seen;
  for (int waited = 0;; waited += kPollMs) {
    const HWND focused = focusOf(form);
    seen = focused == nullptr ? nlohmann::json{{"class", ""}, {"name", "(nothing)"}}
           : focused == form  ? nlohmann::json{{"class", className(form)}, {"name", "(the form itself)"}}
                              : describe(focused);
    if (want.empty() || seen["name"] == want || waited >= kSettleLimitMs) return seen;
    Sleep(kPollMs);
  }
}

nlohmann::json controls(HWND form) {
  nlohmann::json out = nlohmann::json::array();
  for (HWND control : controlsOf(form)) {
    nlohmann::json d = describe(control);
    RECT r{};
    GetWindowRect(control, &r);
    d["center"] = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    d["enabled"] = IsWindowEnabled(control) != FALSE;
    if (d["class"] == "Button") d["checked"] = SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
    out.push_back(d);
  }
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring mode = argv[2];
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  nlohmann::json out;
  if (const HWND form = findForm(); form == nullptr) {
    out["error"] = "no window of class KestruneForm titled Kestrune";
  } else if (mode == L"names") {
    out = names(form);
  } else if (mode == L"focus") {
    out = focus(form, argc > 3 ? base::Narrow(argv[3]) : "");
  } else if (mode == L"controls") {
    out["controls"] = controls(form);
  } else {
    return 2;
  }
  std::ofstream(argv[1], std::ios::binary) << out.dump(1) << "\n";
  return 0;
}
