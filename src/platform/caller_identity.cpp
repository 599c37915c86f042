#include "platform/caller_identity.h"

#include <fmt/format.h>

namespace corvane::platform {

ProcessUser UserOfUid(std::uint32_t uid) {
  return ProcessUser{.key = fmt::format("uid:{}", uid), .system = uid == 0, .admin = uid == 0};
}

CallerIdentity IdentityFromRow(const Result<TcpRow>& row,
                               const std::function<Result<ProcessUser>(std::uint32_t)>& userOf) {
  CallerIdentity caller;
  if (!row) return caller;
  caller.pid = row->pid;
  if (row->uid) {
    caller.user = UserOfUid(*row->uid);
    return caller;
  }
  if (row->pid == 0 || !userOf) return caller;
  if (Result<ProcessUser> user = userOf(row->pid)) caller.user = *user;
  return caller;
}

CallerIdentity IdentifyPeer(const TcpConnection& ours) {
  return IdentityFromRow(PeerRow(ours), UserOfProcess);
}

}  // namespace corvane::platform
