// The reasons a server certificate is refused, in one wording whichever engine (OpenSSL or the
// Windows chain engine) found the fault, so that logs and the 502 page read the same everywhere.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace corvane::net::certerr {

inline constexpr std::string_view kUntrusted = "güvenilen bir kök sertifikaya bağlanmıyor";
inline constexpr std::string_view kNameMismatch = "sertifika bu sunucu adına verilmemiş";
inline constexpr std::string_view kExpired = "sertifika geçerlilik süresi dışında";
inline constexpr std::string_view kWrongUsage = "sertifika sunucu kimliği için verilmemiş";
inline constexpr std::string_view kRevoked = "sertifika iptal edilmiş";
inline constexpr std::string_view kOwnRoot =
    "zincir bu makinenin kendi proxy kök sertifikasına dayanıyor";
inline constexpr std::string_view kNoCertificate = "sunucu sertifika göndermedi";

// "sunucu sertifikası doğrulanamadı: <reason>".
inline Error Refused(std::string_view reason) {
  return errText("sunucu sertifikası doğrulanamadı: " + std::string(reason));
}

}  // namespace corvane::net::certerr
