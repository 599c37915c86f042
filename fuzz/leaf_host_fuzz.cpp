// libFuzzer target: the host names and IP literals leaves are minted for. Whatever a client puts
// in SNI or CONNECT, the check never crashes, the canonical form is a fixed point, and a minted
// leaf names exactly the canonical host (DNS SAN, or IP SAN with the address bytes).
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <unistd.h>

#include <openssl/x509v3.h>

#include "mitm/leaf_host.h"
#include "mitm/leaf_minter.h"

namespace {

corvane::mitm::LeafMinter& Minter() {
  static std::unique_ptr<corvane::mitm::LeafMinter> minter = [] {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("corvane-leaf-fuzz-" + std::to_string(::getpid()));
    auto root = corvane::mitm::RootCA::LoadOrCreate(dir);
    if (!root) std::abort();
    std::filesystem::remove_all(dir);
    return std::make_unique<corvane::mitm::LeafMinter>(*root, 64);
  }();
  return *minter;
}

bool SanIs(X509* cert, const corvane::mitm::LeafHost& host) {
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  bool ok = names && sk_GENERAL_NAME_num(names) == 1;
  if (ok) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, 0);
    const ASN1_STRING* v = host.isIp() ? n->d.iPAddress : n->d.dNSName;
    ok = n->type == (host.isIp() ? GEN_IPADD : GEN_DNS) &&
         std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)),
                          static_cast<size_t>(ASN1_STRING_length(v))) ==
             (host.isIp()
                  ? std::string_view(reinterpret_cast<const char*>(host.ip.data()), host.ip.size())
                  : std::string_view(host.name));
  }
  GENERAL_NAMES_free(names);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto host = corvane::mitm::NormalizeLeafHost(input);
  if (!host) return 0;
  if (host->name.empty() || host->name.size() > 253) std::abort();
  if (host->isIp() && host->ip.size() != 4 && host->ip.size() != 16) std::abort();
  for (char c : host->name) {
    if (c >= 'A' && c <= 'Z') std::abort();
    if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f) std::abort();
    if (c == '*') std::abort();
  }
  auto again = corvane::mitm::NormalizeLeafHost(host->name);
  if (!again || again->name != host->name || again->ip != host->ip) std::abort();

  auto leaf = Minter().For(input);
  if (!leaf || (*leaf)->host != host->name || !SanIs((*leaf)->cert(), *host)) std::abort();
  return 0;
}
