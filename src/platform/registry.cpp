#include "platform/registry.h"

#ifdef _WIN32
#include "platform/win32/registry_win32.h"
#else
#include "platform/posix/file_registry.h"
#include "platform/posix/stand_in_dir.h"
#endif

namespace corvane::platform {

std::string_view RootName(RegRoot root) {
  switch (root) {
    case RegRoot::HKLM:
      return "HKLM";
    case RegRoot::HKU:
      return "HKU";
    case RegRoot::HKCU:
      return "HKCU";
  }
  return "?";
}

const Error& ErrNotExist() {
  static const Error e = errText("kayıt bulunamadı");
  return e;
}

const Error& ErrUnexpectedType() {
  static const Error e = errText("beklenmeyen değer türü");
  return e;
}

const Error& ErrKeyDeleted() {
  static const Error e = errText("anahtar silinmiş");
  return e;
}

const Error& ErrAccessDenied() {
  static const Error e = errText("erişim reddedildi");
  return e;
}

const Error& ErrKeyExists() {
  static const Error e = errText("anahtar zaten var");
  return e;
}

Result<RegistryKeyPtr> Registry::CreateNewKey(RegRoot, std::string_view, RegAccess) {
  return fail(errText("bu kayıt defteri anahtarı yalnızca yoksa oluşturamıyor"));
}

Error Registry::SetKeySecurity(RegRoot, std::string_view, std::string_view) {
  return errText("bu kayıt defteri anahtar haklarını ayarlayamıyor");
}

Result<std::string> Registry::KeySecurity(RegRoot, std::string_view) {
  return fail(errText("bu kayıt defteri anahtar haklarını okuyamıyor"));
}

Registry& SystemRegistry() {
#ifdef _WIN32
  static Win32Registry registry;
#else
  static FileRegistry registry([] {
    FileRegistryOptions options;
    options.Dir = StandInDir() / "registry";
    return options;
  }());
#endif
  return registry;
}

}  // namespace corvane::platform
