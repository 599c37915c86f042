#include "platform/service_manager.h"

namespace corvane::platform {

const Error& ErrServiceNotExist() {
  static const Error e = errText("servis yok");
  return e;
}

const Error& ErrServiceExists() {
  static const Error e = errText("servis zaten var");
  return e;
}

const Error& ErrServicesUnsupported() {
  static const Error e = errText("windows servisleri yalnızca windows'ta var");
  return e;
}

}  // namespace corvane::platform
