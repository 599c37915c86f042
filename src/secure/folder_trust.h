// Whether the service may trust what it finds in its data folder. The folder holds the proxy's
// root key and the state file, so anything in it that another account could have put there or
// could still change is a way to get a root trusted by every browser on the machine. The rule is
// judged over facts the platform reads (reparse point or not, the security descriptor in SDDL
// form), so that every case is tested on any machine, whatever the local file system can show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/folder_facts.h"

namespace corvane::secure {

// One access-control entry of a descriptor, with its SID in the "S-1-..." form (aliases such as
// "SY" or "BA" are resolved when the descriptor is parsed; unknown aliases stay as written).
struct AccessEntry {
  bool allow = true;
  bool inheritOnly = false;  // applies to what is created inside, not to the object itself
  std::string sid;
  std::uint32_t mask = 0;
};

struct Descriptor {
  std::string owner;  // "S-1-..." or an unresolved alias; empty when the descriptor names none
  // nullopt: no DACL at all, or a NULL DACL ("D:NO_ACCESS_CONTROL"): everyone has every right.
  std::optional<std::vector<AccessEntry>> dacl;
};

// Parses the owner and DACL parts of an SDDL text ("O:BAG:SYD:P(A;OICI;FA;;;SY)..."); the group
// and SACL parts are skipped. An error on text that is not SDDL.
Result<Descriptor> ParseSddl(std::string_view sddl);

using platform::FolderEntryFacts;
using EntryFacts = platform::FolderEntryFacts;

// Whose entries are ours: the system account and the Administrators group always, and the
// checking process's own user when it runs elevated (a console-mode run by an administrator, the
// service under an emulator that runs it as that user).
struct TrustedAccounts {
  std::string ownElevatedUserSid;  // empty when the process is not elevated or it is SYSTEM
};

inline constexpr std::string_view kSystemSid = "S-1-5-18";
inline constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";

// The descriptor a fresh data folder is created with: owned by Administrators, inheritance from
// the parent cut, full control for the system account and Administrators only, handed down to
// every file and folder below.
inline constexpr std::string_view kDataFolderSddl = platform::kProtectedFolderSddl;

// Empty when the entry can be trusted; otherwise why not, in Turkish, for the log.
std::string WhyDistrusted(const EntryFacts& entry, const TrustedAccounts& trusted);

// The first reason found over a whole tree ("<path>: <reason>"), or empty when all of it is ours.
std::string WhyTreeDistrusted(const std::vector<EntryFacts>& tree, const TrustedAccounts& trusted);

}  // namespace corvane::secure
