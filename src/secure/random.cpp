#include "secure/random.h"

#include <openssl/rand.h>

#include "common/codec.h"
#include "common/log.h"

namespace corvane::secure {

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return fail(errText("rastgele kaynak okunamadı"));
  }
  return out;
}

std::string RandomHex(size_t n) {
  auto bytes = RandomBytes(n);
  if (!bytes) log::Fatal("[secure] " + bytes.error().message());
  return codec::HexEncode(*bytes);
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

}  // namespace corvane::secure
