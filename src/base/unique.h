// The one owner for handles of every kind: file descriptors, kernel and
// WinHTTP handles, COM interfaces, buffers the system allocated. What a kind
// needs is a small traits struct:
//
//   struct FdTraits {
//     using Handle = int;
//     static constexpr int Invalid() { return -1; }
//     static void Close(int fd);
//     // optional, when more than one value means "nothing held":
//     static bool IsValid(int fd);
//   };
//   using UniqueFd = base::Unique<FdTraits>;
//
// A pointer that one function closes needs no traits of its own:
// base::UniquePtr<DIR, closedir>.
//
// The owner closes what it holds exactly once: on destruction, on reset and
// on assignment; release hands the handle over without closing it.
#pragma once

#include <type_traits>
#include <utility>

namespace base {

template <class Traits>
class Unique {
 public:
  using Handle = typename Traits::Handle;

  Unique() = default;
  explicit Unique(Handle h) : h_(h) {}
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;
  Unique(Unique&& other) noexcept : h_(other.release()) {}
  Unique& operator=(Unique&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Unique() { reset(); }

  Handle get() const { return h_; }
  explicit operator bool() const { return isValid(h_); }
  Handle operator->() const
    requires std::is_pointer_v<Handle>
  {
    return h_;
  }

  // Gives the handle up: the caller closes it.
  [[nodiscard]] Handle release() { return std::exchange(h_, Traits::Invalid()); }
  // Closes what is held and takes h; the handle already held, given again,
  // stays open.
  void reset(Handle h = Traits::Invalid()) {
    const Handle old = std::exchange(h_, h);
    if (old != h && isValid(old)) Traits::Close(old);
  }
  // For calls that hand a new handle out through a pointer: closes what is
  // held and returns where the new handle goes.
  Handle* put() {
    reset();
    return &h_;
  }

 private:
  static bool isValid(Handle h) {
    if constexpr (requires { Traits::IsValid(h); }) {
      return Traits::IsValid(h);
    } else {
      return h != Traits::Invalid();
    }
  }

  Handle h_ = Traits::Invalid();
};

template <class T, auto CloseFunction>
struct PointerTraits {
  using Handle = T*;
  static constexpr T* Invalid() { return nullptr; }
  static void Close(T* p) { static_cast<void>(CloseFunction(p)); }
};
template <class T, auto CloseFunction>
using UniquePtr = Unique<PointerTraits<T, CloseFunction>>;

}  // namespace base
