// Owned Win32 handles: kernel objects (CloseHandle) and registry keys (RegCloseKey), closed when
// the owner goes away.
#pragma once

#include <windows.h>

#include <utility>

namespace corvane::platform::win32 {

template <typename H, H Invalid, typename Closer>
class Owned {
 public:
  Owned() = default;
  explicit Owned(H h) : h_(h) {}
  ~Owned() { reset(); }
  Owned(Owned&& o) noexcept : h_(std::exchange(o.h_, Invalid)) {}
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, Invalid);
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  H get() const { return h_; }
  H* out() {
    reset();
    return &h_;
  }
  explicit operator bool() const { return h_ != Invalid && h_ != nullptr; }
  H release() { return std::exchange(h_, Invalid); }
  void reset(H h = Invalid) {
    if (h_ != Invalid && h_ != nullptr) Closer{}(h_);
    h_ = h;
  }

 private:
  H h_ = Invalid;
};

struct CloseHandleFn {
  void operator()(HANDLE h) const { ::CloseHandle(h); }
};
struct CloseServiceHandleFn {
  void operator()(SC_HANDLE h) const { ::CloseServiceHandle(h); }
};
struct RegCloseKeyFn {
  void operator()(HKEY h) const { ::RegCloseKey(h); }
};

// INVALID_HANDLE_VALUE is not a constant expression; null marks "no handle" and failures that
// return INVALID_HANDLE_VALUE are turned into null by the caller.
using UniqueHandle = Owned<HANDLE, nullptr, CloseHandleFn>;
using UniqueKey = Owned<HKEY, nullptr, RegCloseKeyFn>;
using UniqueService = Owned<SC_HANDLE, nullptr, CloseServiceHandleFn>;

}  // namespace corvane::platform::win32
