// Whether the Windows tests run under Wine, where a few system facilities are stubs or missing
// (certutil, the chain engine's trust of added roots, the owners of TCP listeners).
#pragma once

#ifdef _WIN32
#include <windows.h>

namespace corvane::testsupport {

inline bool RunningUnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace corvane::testsupport
#endif
