#include "platform/win32/registry_win32.h"

// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "common/gofmt.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

namespace corvane::platform {

namespace {

using win32::UniqueKey;

HKEY rootKey(RegRoot root) {
  switch (root) {
    case RegRoot::HKLM:
      return HKEY_LOCAL_MACHINE;
    case RegRoot::HKU:
      return HKEY_USERS;
    case RegRoot::HKCU:
      return HKEY_CURRENT_USER;
  }
  return HKEY_LOCAL_MACHINE;
}

REGSAM rights(RegAccess access) {
  REGSAM sam = KEY_WOW64_64KEY;
  if (HasAccess(access, RegAccess::Read)) sam |= KEY_READ;
  if (HasAccess(access, RegAccess::Write)) sam |= KEY_WRITE;
  return sam;
}

Error regErr(LONG rc) {
  switch (rc) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ErrNotExist();
    case ERROR_ACCESS_DENIED:
      return ErrAccessDenied();
    case ERROR_KEY_DELETED:
      return ErrKeyDeleted();
    default:
      return win32::SystemError(static_cast<DWORD>(rc));
  }
}

Error invalidText(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return errText("metin NUL karakteri içeriyor");
  return {};
}

// Same rule as the other implementations: no empty parts between backslashes.
Result<std::wstring> widePath(std::string_view path) {
  if (!path.empty() && (path.front() == '\\' || path.back() == '\\' ||
                        path.find("\\\\") != std::string_view::npos)) {
    return fail(errText(fmt::format("geçersiz anahtar yolu {}", gofmt::Quote(path))));
  }
  if (Error e = invalidText(path)) return fail(wrapErr("geçersiz anahtar yolu", e));
  auto w = win32::Widen(path);
  if (!w) return fail(wrapErr("geçersiz anahtar yolu", w.error()));
  return *w;
}

std::string displayPath(RegRoot root, std::string_view path) {
  std::string s(RootName(root));
  if (!path.empty()) {
    s += '\\';
    s += path;
  }
  return s;
}

class Win32Key final : public RegistryKey {
 public:
  Win32Key(UniqueKey key, std::string display)
      : key_(std::move(key)), display_(std::move(display)) {}

  Result<std::string> GetString(std::string_view name) override {
    auto wname = win32::Widen(name);
    if (!wname) return fail(valueErr("okunamadı", name, wname.error()));
    std::wstring buf;
    DWORD type = 0;
    DWORD size = 0;
    LONG rc = ::RegQueryValueExW(key_.get(), wname->c_str(), nullptr, &type, nullptr, &size);
    while (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
      if (type != REG_SZ && type != REG_EXPAND_SZ)
        return fail(valueErr("okunamadı", name, ErrUnexpectedType()));
      buf.assign(size / sizeof(wchar_t) + 1, L'\0');
      DWORD got = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
      rc = ::RegQueryValueExW(key_.get(), wname->c_str(), nullptr, &type,
                              reinterpret_cast<BYTE*>(buf.data()), &got);
      if (rc == ERROR_SUCCESS) {
        if (type != REG_SZ && type != REG_EXPAND_SZ)
          return fail(valueErr("okunamadı", name, ErrUnexpectedType()));
        buf.resize(got / sizeof(wchar_t));
        // The stored data may or may not carry its terminating NUL.
        while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
        return win32::Narrow(buf);
      }
      size = got;  // the value grew in between: try again with its new size
    }
    return fail(valueErr("okunamadı", name, regErr(rc)));
  }

  Result<std::uint32_t> GetDWord(std::string_view name) override {
    auto wname = win32::Widen(name);
    if (!wname) return fail(valueErr("okunamadı", name, wname.error()));
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    LONG rc = ::RegQueryValueExW(key_.get(), wname->c_str(), nullptr, &type,
                                 reinterpret_cast<BYTE*>(&value), &size);
    if (rc == ERROR_MORE_DATA ||
        (rc == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof value))) {
      return fail(valueErr("okunamadı", name, ErrUnexpectedType()));
    }
    if (rc != ERROR_SUCCESS) return fail(valueErr("okunamadı", name, regErr(rc)));
    return static_cast<std::uint32_t>(value);
  }

  Error SetString(std::string_view name, std::string_view value) override {
    if (Error e = invalidText(name)) return valueErr("yazılamadı", name, e);
    if (Error e = invalidText(value)) return valueErr("yazılamadı", name, e);
    auto wname = win32::Widen(name);
    auto wvalue = win32::Widen(value);
    if (!wname) return valueErr("yazılamadı", name, wname.error());
    if (!wvalue) return valueErr("yazılamadı", name, wvalue.error());
    auto bytes = static_cast<DWORD>((wvalue->size() + 1) * sizeof(wchar_t));
    LONG rc = ::RegSetValueExW(key_.get(), wname->c_str(), 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(wvalue->c_str()), bytes);
    return rc == ERROR_SUCCESS ? Error{} : valueErr("yazılamadı", name, regErr(rc));
  }

  Error SetDWord(std::string_view name, std::uint32_t value) override {
    if (Error e = invalidText(name)) return valueErr("yazılamadı", name, e);
    auto wname = win32::Widen(name);
    if (!wname) return valueErr("yazılamadı", name, wname.error());
    DWORD v = value;
    LONG rc = ::RegSetValueExW(key_.get(), wname->c_str(), 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&v), sizeof v);
    return rc == ERROR_SUCCESS ? Error{} : valueErr("yazılamadı", name, regErr(rc));
  }

  Error DeleteValue(std::string_view name) override {
    auto wname = win32::Widen(name);
    if (!wname) return valueErr("silinemedi", name, wname.error());
    LONG rc = ::RegDeleteValueW(key_.get(), wname->c_str());
    return rc == ERROR_SUCCESS ? Error{} : valueErr("silinemedi", name, regErr(rc));
  }

  Result<std::vector<std::string>> SubKeyNames() override {
    std::vector<std::string> names;
    std::wstring buf(256, L'\0');
    for (DWORD i = 0;; ++i) {
      DWORD len = static_cast<DWORD>(buf.size());
      LONG rc =
          ::RegEnumKeyExW(key_.get(), i, buf.data(), &len, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) return names;
      if (rc == ERROR_MORE_DATA) {
        buf.resize(buf.size() * 2);
        --i;
        continue;
      }
      if (rc != ERROR_SUCCESS) {
        return fail(
            wrapErr(fmt::format("kayıt defteri anahtarı okunamadı {}", display_), regErr(rc)));
      }
      names.push_back(win32::Narrow(std::wstring_view(buf.data(), len)));
    }
  }

 private:
  Error valueErr(std::string_view what, std::string_view name, Error cause) const {
    return wrapErr(
        fmt::format("kayıt defteri değeri {} {}\\{}", what, display_, gofmt::Quote(name)),
        std::move(cause));
  }

  UniqueKey key_;
  std::string display_;
};

}  // namespace

Result<RegistryKeyPtr> Win32Registry::OpenKey(RegRoot root, std::string_view path,
                                              RegAccess access) {
  std::string display = displayPath(root, path);
  auto text = [&] { return fmt::format("kayıt defteri anahtarı açılamadı {}", display); };
  auto wpath = widePath(path);
  if (!wpath) return fail(wrapErr(text(), wpath.error()));
  UniqueKey key;
  LONG rc = ::RegOpenKeyExW(rootKey(root), wpath->c_str(), 0, rights(access), key.out());
  if (rc != ERROR_SUCCESS) return fail(wrapErr(text(), regErr(rc)));
  return std::make_unique<Win32Key>(std::move(key), std::move(display));
}

Result<RegistryKeyPtr> Win32Registry::CreateKey(RegRoot root, std::string_view path,
                                                RegAccess access) {
  std::string display = displayPath(root, path);
  auto text = [&] { return fmt::format("kayıt defteri anahtarı oluşturulamadı {}", display); };
  auto wpath = widePath(path);
  if (!wpath) return fail(wrapErr(text(), wpath.error()));
  UniqueKey key;
  LONG rc = ::RegCreateKeyExW(rootKey(root), wpath->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              rights(access), nullptr, key.out(), nullptr);
  if (rc != ERROR_SUCCESS) return fail(wrapErr(text(), regErr(rc)));
  return std::make_unique<Win32Key>(std::move(key), std::move(display));
}

Result<RegistryKeyPtr> Win32Registry::CreateNewKey(RegRoot root, std::string_view path,
                                                   RegAccess access) {
  std::string display = displayPath(root, path);
  auto text = [&] { return fmt::format("kayıt defteri anahtarı oluşturulamadı {}", display); };
  auto wpath = widePath(path);
  if (!wpath) return fail(wrapErr(text(), wpath.error()));
  UniqueKey key;
  DWORD disposition = 0;
  LONG rc = ::RegCreateKeyExW(rootKey(root), wpath->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              rights(access), nullptr, key.out(), &disposition);
  if (rc != ERROR_SUCCESS) return fail(wrapErr(text(), regErr(rc)));
  if (disposition != REG_CREATED_NEW_KEY) return fail(wrapErr(text(), ErrKeyExists()));
  return std::make_unique<Win32Key>(std::move(key), std::move(display));
}

namespace {
struct LocalFreeFn {
  void operator()(void* p) const { ::LocalFree(p); }
};
constexpr SECURITY_INFORMATION kOwnerAndDacl =
    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
}  // namespace

// RegCreateKeyExW's security attributes are not kept everywhere (the emulator ignores them);
// RegSetKeySecurity on the open key is.
Error Win32Registry::SetKeySecurity(RegRoot root, std::string_view path, std::string_view sddl) {
  auto text = [&] {
    return fmt::format("kayıt defteri anahtarının hakları ayarlanamadı {}",
                       displayPath(root, path));
  };
  auto wpath = widePath(path);
  auto wsddl = win32::Widen(sddl);
  if (!wpath) return wrapErr(text(), wpath.error());
  if (!wsddl) return wrapErr(text(), wsddl.error());
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(wsddl->c_str(), SDDL_REVISION_1, &raw,
                                                              nullptr)) {
    return wrapErr(text(), win32::SystemError(::GetLastError()));
  }
  std::unique_ptr<void, LocalFreeFn> sd(raw);
  UniqueKey key;
  LONG rc = ::RegOpenKeyExW(rootKey(root), wpath->c_str(), 0,
                            WRITE_DAC | WRITE_OWNER | READ_CONTROL | KEY_WOW64_64KEY, key.out());
  if (rc != ERROR_SUCCESS) return wrapErr(text(), regErr(rc));
  // A protected DACL: the parent's entries are not handed down to this key any more.
  rc =
      ::RegSetKeySecurity(key.get(), kOwnerAndDacl | PROTECTED_DACL_SECURITY_INFORMATION, sd.get());
  return rc == ERROR_SUCCESS ? Error{} : wrapErr(text(), regErr(rc));
}

Result<std::string> Win32Registry::KeySecurity(RegRoot root, std::string_view path) {
  auto text = [&] {
    return fmt::format("kayıt defteri anahtarının hakları okunamadı {}", displayPath(root, path));
  };
  auto wpath = widePath(path);
  if (!wpath) return fail(wrapErr(text(), wpath.error()));
  UniqueKey key;
  LONG rc =
      ::RegOpenKeyExW(rootKey(root), wpath->c_str(), 0, READ_CONTROL | KEY_WOW64_64KEY, key.out());
  if (rc != ERROR_SUCCESS) return fail(wrapErr(text(), regErr(rc)));
  DWORD size = 0;
  rc = ::RegGetKeySecurity(key.get(), kOwnerAndDacl, nullptr, &size);
  if (rc != ERROR_INSUFFICIENT_BUFFER) return fail(wrapErr(text(), regErr(rc)));
  std::vector<unsigned char> buffer(size);
  rc = ::RegGetKeySecurity(key.get(), kOwnerAndDacl, buffer.data(), &size);
  if (rc != ERROR_SUCCESS) return fail(wrapErr(text(), regErr(rc)));
  LPWSTR sddl = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(buffer.data(), SDDL_REVISION_1,
                                                              kOwnerAndDacl, &sddl, nullptr)) {
    return fail(wrapErr(text(), win32::SystemError(::GetLastError())));
  }
  std::unique_ptr<wchar_t, LocalFreeFn> owned(sddl);
  return win32::Narrow(sddl);
}

Error Win32Registry::DeleteKey(RegRoot root, std::string_view path) {
  auto text = [&] {
    return fmt::format("kayıt defteri anahtarı silinemedi {}", displayPath(root, path));
  };
  if (path.empty()) return wrapErr(text(), errText("kök anahtar silinemez"));
  auto wpath = widePath(path);
  if (!wpath) return wrapErr(text(), wpath.error());
  {
    // Subkeys first: RegDeleteKeyExW removes only a key without subkeys.
    UniqueKey key;
    LONG rc = ::RegOpenKeyExW(rootKey(root), wpath->c_str(), 0,
                              KEY_READ | KEY_SET_VALUE | DELETE | KEY_WOW64_64KEY, key.out());
    if (rc != ERROR_SUCCESS) return wrapErr(text(), regErr(rc));
    rc = ::RegDeleteTreeW(key.get(), nullptr);
    if (rc != ERROR_SUCCESS) return wrapErr(text(), regErr(rc));
  }
  LONG rc = ::RegDeleteKeyExW(rootKey(root), wpath->c_str(), KEY_WOW64_64KEY, 0);
  return rc == ERROR_SUCCESS ? Error{} : wrapErr(text(), regErr(rc));
}

}  // namespace corvane::platform
