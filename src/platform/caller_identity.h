// Who is calling over a loopback connection, as a user: the key under which per-user limits and
// per-user views are kept, and whether that user is the machine's own account or an administrator.
// Built on the connection table (tcp_table.h): the other end's row gives the process (Windows) or
// the user (Linux); on Windows the process's token gives the user. When any step fails (Wine names
// process 0 on many rows; the process ended meanwhile), the caller is unknown: an empty key, which
// callers treat as one shared stranger, never as a trusted account.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/error.h"
#include "platform/tcp_table.h"

namespace corvane::platform {

// The account a process runs as.
struct ProcessUser {
  std::string key;      // Windows: the user's SID ("S-1-5-21-..."); elsewhere "uid:<n>"
  bool system = false;  // the machine's own account (SYSTEM; root elsewhere)
  bool admin = false;   // an administrator whose rights are in force (elevated; root elsewhere)
  friend bool operator==(const ProcessUser&, const ProcessUser&) = default;
};

// Windows: the user of the process's token. Elsewhere: the effective user of /proc/<pid>/status.
Result<ProcessUser> UserOfProcess(std::uint32_t pid);

struct CallerIdentity {
  std::uint32_t pid = 0;  // 0: not known
  ProcessUser user{};     // user.key empty: not known
  bool known() const { return !user.key.empty(); }
  friend bool operator==(const CallerIdentity&, const CallerIdentity&) = default;
};

// "uid:<n>", with root as the machine's own account and administrator.
ProcessUser UserOfUid(std::uint32_t uid);

// The caller from the other end's row (or the failure to find it): a user id in the row decides
// at once; otherwise a process id other than 0 is asked of `userOf`.
CallerIdentity IdentityFromRow(const Result<TcpRow>& row,
                               const std::function<Result<ProcessUser>(std::uint32_t)>& userOf);

// PeerRow, then IdentityFromRow with UserOfProcess.
CallerIdentity IdentifyPeer(const TcpConnection& ours);

}  // namespace corvane::platform
