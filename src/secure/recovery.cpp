#include "secure/recovery.h"

#include <openssl/evp.h>

#include <memory>
#include <utility>

#include <utf8proc.h>

#include "common/codec.h"
#include "common/utf8.h"

namespace corvane::secure {

namespace {

// Unconditional full upper-case mappings (Unicode SpecialCasing) that yield ASCII letters which
// normalize keeps; only the kept part is listed. Every other character maps one to one.
constexpr std::pair<char32_t, std::string_view> kSpecialUpper[] = {
    {0x00DF, "SS"},  {0xFB00, "FF"}, {0xFB01, "FI"}, {0xFB02, "FL"}, {0xFB03, "FFI"},
    {0xFB04, "FFL"}, {0xFB05, "ST"}, {0xFB06, "ST"}, {0x0149, "N"},  {0x01F0, "J"},
    {0x1E96, "H"},   {0x1E97, "T"},  {0x1E98, "W"},  {0x1E99, "Y"},  {0x1E9A, "A"},
};

bool keep(char32_t r) {
  return (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
}

struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MDCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string normalize(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const utf8::Decoded d = utf8::DecodeRune(text);
    text.remove_prefix(static_cast<size_t>(d.width));
    bool special = false;
    for (const auto& [from, to] : kSpecialUpper) {
      if (d.rune == from) {
        out += to;
        special = true;
        break;
      }
    }
    if (special) continue;
    const auto upper =
        static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(d.rune)));
    if (keep(upper)) out.push_back(static_cast<char>(upper));
  }
  return out;
}

std::string RecoveryMessage(std::string_view challenge) {
  return std::string(kRecoveryMessagePrefix) + normalize(challenge);
}

bool VerifyRecovery(const InstallSettings& settings, std::string_view challenge,
                    std::string_view response) {
  auto sig = codec::Base32Decode(normalize(response));
  if (!sig || sig->size() != 64) return false;
  auto pub = codec::HexDecode(settings.RecoveryPublicKey);
  if (!pub || pub->size() != 32) return false;
  std::unique_ptr<EVP_PKEY, PKeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(pub->data()), pub->size()));
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, MDCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  const std::string message = RecoveryMessage(challenge);
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()),
                          sig->size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

bool VerifyRecovery(platform::Registry& registry, std::string_view challenge,
                    std::string_view response) {
  return VerifyRecovery(ReadInstallSettings(registry), challenge, response);
}

}  // namespace corvane::secure
