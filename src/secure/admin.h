// Whether the calling process holds administrator rights: membership of the built-in
// Administrators group (S-1-5-32-544) in the effective token on Windows (under User Account
// Control only an elevated process passes), the root user on Linux.
#pragma once

namespace corvane::secure {

bool IsAdmin();

}  // namespace corvane::secure
