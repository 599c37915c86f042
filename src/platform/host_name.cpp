#include "platform/host_name.h"

#ifdef _WIN32
#include "platform/win32/wide.h"
#else
#include <limits.h>
#include <unistd.h>
#endif

namespace corvane::platform {

#ifdef _WIN32

std::string HostName() {
  // The first call reports the size needed, terminator included.
  DWORD size = 0;
  ::GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (size == 0) return {};
  std::wstring name(size, L'\0');
  if (!::GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) return {};
  name.resize(size);  // now the length without the terminator
  return win32::Narrow(name);
}

#else

std::string HostName() {
#ifdef HOST_NAME_MAX
  char buf[HOST_NAME_MAX + 1] = {};
#else
  char buf[256] = {};
#endif
  // Truncation is not reported everywhere, so the last byte stays a terminator either way.
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

#endif

}  // namespace corvane::platform
