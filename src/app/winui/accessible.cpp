/*
 * Gives a control a chosen name for screen readers and other accessibility clients while the
 * system's own object keeps answering the rest. A handler added to the control waits for
 * WM_GETOBJECT requests for the client area, has the system build its standard object, and hands
 * back a wrapper around it. The wrapper answers the name query for the window itself and forwards
 * the other properties and actions. Each request gets a fresh wrapper, which lives by its COM
 * reference count. A separate call tells clients that a name has changed, so that they ask again.
 */
#include "app/winui/accessible.h"

#include <oleacc.h>

#include <atomic>

#include "app/winui/wnd.h"
#include "sys/unique_win.h"

namespace app::winui {
namespace {

// The system's object for a window, with another name for the window itself
// (CHILDID_SELF); its children and every other property are the system's.
class NamedAccessible final : public IAccessible {
 public:
  // Takes over the caller's reference to inner, without which the forwarding methods have nothing
  // to call.
  NamedAccessible(IAccessible* inner, std::wstring name) : inner_(inner), name_(std::move(name)) {}

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == __uuidof(IAccessible)) {
      *out = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    // The inner object fills out and counts the reference itself, so there is no AddRef on this
    // path.
    return inner_->QueryInterface(iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because refs_ is gone once the object deletes itself. The
    // atomic decrement lets just one caller see 0.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return inner_->GetTypeInfoCount(count); }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    return inner_->GetTypeInfo(index, lcid, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return inner_->GetIDsOfNames(iid, names, count, lcid, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT* argError) override {
    return inner_->Invoke(id, iid, lcid, flags, params, result, exception, argError);
  }

  // IAccessible: the name of the window itself is ours.
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    if (name == nullptr) return E_POINTER;
    // CHILDID_SELF is 0: a VT_I4 child of 0 gets our name, while a child of 3, say, is left to the
    // inner object.
    if (child.vt == VT_I4 && child.lVal == CHILDID_SELF) {
      *name = SysAllocString(name_.c_str());
      return *name != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    return inner_->get_accName(child, name);
  }
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override { return inner_->get_accParent(parent); }
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override { return inner_->get_accChildCount(count); }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
    return inner_->get_accChild(child, out);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    return inner_->get_accValue(child, value);
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
    return inner_->get_accDescription(child, text);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    return inner_->get_accRole(child, role);
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    return inner_->get_accState(child, state);
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override { return inner_->get_accHelp(child, help); }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
    return inner_->get_accHelpTopic(file, child, topic);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
    return inner_->get_accKeyboardShortcut(child, shortcut);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override { return inner_->get_accFocus(child); }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
    return inner_->get_accSelection(children);
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    return inner_->get_accDefaultAction(child, action);
  }
  HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override { return inner_->accSelect(flags, child); }
  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override {
    return inner_->accLocation(left, top, width, height, child);
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
    return inner_->accNavigate(direction, start, end);
  }
  HRESULT STDMETHODCALLTYPE accHitTest(long left, long top, VARIANT* child) override {
    return inner_->accHitTest(left, top, child);
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override { return inner_->accDoDefaultAction(child); }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override { return inner_->put_accName(child, name); }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
    return inner_->put_accValue(child, value);
  }

 private:
  // Private, so that the object can't live on the stack or be deleted from outside: Release is the
  // way it ends.
  ~NamedAccessible() = default;
  sys::ComPtr<IAccessible> inner_;
  // Set at construction only; put_accName goes to the inner object and leaves this as it is.
  std::wstring name_;
  // Starts at 1, the creator's own reference, which the creator must release.
  std::atomic<ULONG> refs_{1};
};

}  // namespace

void SetAccessibleName(Control& control, std::wstring name) {
  control.addHandler([name = std::move(name)](const Message& m) -> std::optional<LRESULT> {
    // OBJID_CLIENT is -4 as a LONG. In a 64-bit lParam it may come zero-extended as
    // 0x00000000FFFFFFFC; the cast keeps the low 32 bits, so both forms match.
    if (m.id != WM_GETOBJECT || static_cast<LONG>(m.lParam) != OBJID_CLIENT) return std::nullopt;
    IAccessible* standard = nullptr;
    if (FAILED(CreateStdAccessibleObject(m.window, OBJID_CLIENT, __uuidof(IAccessible),
                                         reinterpret_cast<void**>(&standard)))) {
      return std::nullopt;
    }
    // The name is copied, not moved: the handler keeps its own for later requests.
    auto* named = new NamedAccessible(standard, name);  // takes standard's reference
    // wParam goes through as it came with the request. A failure comes back as an error code in
    // result, and the Release below then destroys the wrapper.
    const LRESULT result = LresultFromObject(__uuidof(IAccessible), m.wParam, named);
    named->Release();  // LresultFromObject holds its own reference
    return result;
  });
}

// The event carries no text, only the same object and child ids that the name override answers
// for, so the new name should be in place before this call.
void AnnounceNameChange(HWND window) { NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, window, OBJID_CLIENT, CHILDID_SELF); }

}  // namespace app::winui
