// The registry as the system uses it: three roots, backslash-separated key paths compared without
// regard to case, REG_SZ texts (UTF-8 here) and REG_DWORD numbers, always in the 64-bit view.
// Windows gets the real registry; POSIX a file-backed stand-in; tests an in-memory fake.
//
// Contract shared by every implementation (checked by one typed test suite):
//   - A missing key or value is ErrNotExist(), recognised with Error::Is(); any other failure
//     (wrong rights, wrong type, deleted key, system error) is a different error.
//   - A value read with the getter of another type is ErrUnexpectedType(). GetString accepts
//     REG_SZ and REG_EXPAND_SZ (unexpanded); GetDWord accepts REG_DWORD only.
//   - An operation on a handle whose key was deleted after opening fails with ErrKeyDeleted().
//   - SubKeyNames lists the names as created, ordered without regard to case.
//   - The empty path names the root itself; the empty value name is the key's default value.
// Thread safety: a Registry may be used from any number of threads; one RegistryKey from one
// thread at a time. Every key closes its handle when destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace corvane::platform {

enum class RegRoot { HKLM, HKU, HKCU };

// Rights a key is opened with. Read: query values, enumerate subkeys. Write: set and delete
// values, create subkeys.
enum class RegAccess : unsigned { Read = 1, Write = 2, ReadWrite = 3 };

inline bool HasAccess(RegAccess granted, RegAccess wanted) {
  return (static_cast<unsigned>(granted) & static_cast<unsigned>(wanted)) ==
         static_cast<unsigned>(wanted);
}

// "HKLM", "HKU", "HKCU".
std::string_view RootName(RegRoot root);

// The key or value does not exist.
const Error& ErrNotExist();
// The value exists with a type the getter does not read.
const Error& ErrUnexpectedType();
// The key behind an open handle was deleted.
const Error& ErrKeyDeleted();
// The handle lacks the rights for the operation.
const Error& ErrAccessDenied();
// CreateNewKey found the key already there.
const Error& ErrKeyExists();

class RegistryKey {
 public:
  virtual ~RegistryKey() = default;

  virtual Result<std::string> GetString(std::string_view name) = 0;
  virtual Result<std::uint32_t> GetDWord(std::string_view name) = 0;
  // Texts holding a NUL byte or invalid UTF-8 are refused (the registry could not give them back).
  virtual Error SetString(std::string_view name, std::string_view value) = 0;
  virtual Error SetDWord(std::string_view name, std::uint32_t value) = 0;
  virtual Error DeleteValue(std::string_view name) = 0;
  virtual Result<std::vector<std::string>> SubKeyNames() = 0;
};

using RegistryKeyPtr = std::unique_ptr<RegistryKey>;

class Registry {
 public:
  virtual ~Registry() = default;

  // Opens an existing key.
  virtual Result<RegistryKeyPtr> OpenKey(RegRoot root, std::string_view path, RegAccess access) = 0;
  // Opens the key, creating it and any missing parents first.
  virtual Result<RegistryKeyPtr> CreateKey(RegRoot root, std::string_view path,
                                           RegAccess access) = 0;
  // Deletes the key with all its subkeys and values. A root cannot be deleted.
  virtual Error DeleteKey(RegRoot root, std::string_view path) = 0;

  // Creates the key (and missing parents) only when it does not exist yet; ErrKeyExists() when
  // it does, and nothing changes. Of several processes racing to create it, exactly one wins.
  // Stores that cannot tell say so with an error.
  virtual Result<RegistryKeyPtr> CreateNewKey(RegRoot root, std::string_view path,
                                              RegAccess access);
  // Replaces the key's owner and access list with those of an SDDL text. The stand-ins keep the
  // text so that it reads back (the POSIX store's whole directory admits root alone).
  virtual Error SetKeySecurity(RegRoot root, std::string_view path, std::string_view sddl);
  // The key's owner and access list as SDDL; the stand-ins answer what was set, or "" for a key
  // that never had its rights set.
  virtual Result<std::string> KeySecurity(RegRoot root, std::string_view path);
};

// The machine's registry: the Win32 registry on Windows, the file-backed store in its default
// directory elsewhere. Lives for the whole process.
Registry& SystemRegistry();

}  // namespace corvane::platform
