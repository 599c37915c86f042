// The registry stand-in for POSIX systems: one JSON file per hive in a directory ("HKLM.json",
// "HKU-<SID>.json" for each user's hive), shared safely by separate processes (an exclusive flock
// on "registry.lock" around every read-modify-write, a changed hive written to a temporary file and
// renamed over the old, so readers never see a half-written file and need no lock). Only the hives
// a change touched are written, so a user's writes never replace HKLM's file. The directory is
// created 0700 and the files 0600; the lock and data files are never opened through a symbolic
// link. Keys deeper than regtree::kMaxKeyDepth are refused. The HKU root holds no values.
// HKLM\SOFTWARE\Microsoft\Cryptography\MachineGuid always reads the machine identifier from
// /etc/machine-id, written like a Windows GUID.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/registry.h"

namespace corvane::platform {

struct FileRegistryOptions {
  std::filesystem::path Dir = "/var/lib/corvane/registry";
  std::filesystem::path MachineIdFile = "/etc/machine-id";
  // The hive HKCU stands for; empty: PosixUserSid(geteuid()).
  std::string CurrentUserSid;
};

class FileRegistry final : public Registry {
 public:
  explicit FileRegistry(FileRegistryOptions options = {});
  ~FileRegistry() override;

  Result<RegistryKeyPtr> OpenKey(RegRoot root, std::string_view path, RegAccess access) override;
  Result<RegistryKeyPtr> CreateKey(RegRoot root, std::string_view path, RegAccess access) override;
  Error DeleteKey(RegRoot root, std::string_view path) override;
  Result<RegistryKeyPtr> CreateNewKey(RegRoot root, std::string_view path,
                                      RegAccess access) override;
  Error SetKeySecurity(RegRoot root, std::string_view path, std::string_view sddl) override;
  Result<std::string> KeySecurity(RegRoot root, std::string_view path) override;

 private:
  std::unique_ptr<Registry> inner_;
};

// The security identifier standing for a POSIX user: the local system account's "S-1-5-18" for
// root, a user-account form "S-1-5-21-0-0-0-<uid>" for everyone else.
std::string PosixUserSid(uid_t uid);

// The machine identifier as the Windows MachineGuid value shows it: 32 hexadecimal digits become
// the lower-case 8-4-4-4-12 form; any other content is kept as it stands, without surrounding
// white space.
std::string FormatMachineGuid(std::string_view machineId);

}  // namespace corvane::platform
