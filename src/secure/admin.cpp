#include "secure/admin.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace corvane::secure {

bool IsAdmin() {
#ifdef _WIN32
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                  0, 0, 0, 0, 0, &admins)) {
    return false;
  }
  BOOL member = FALSE;
  const BOOL ok = ::CheckTokenMembership(nullptr, admins, &member);
  ::FreeSid(admins);
  return ok && member;
#else
  return ::geteuid() == 0;
#endif
}

}  // namespace corvane::secure
