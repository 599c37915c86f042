// Reading certificate fields back in tests: extensions, names and times as plain values.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace corvane::mitm::testing {

// The raw bytes of an ASN.1 string (key identifiers, IP addresses).
inline std::string Bytes(const ASN1_STRING* s) {
  if (!s) return {};
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<size_t>(ASN1_STRING_length(s)));
}

inline std::string SubjectKeyId(X509* cert) {
  return Bytes(X509_get0_subject_key_id(cert));
}

inline std::string AuthorityKeyId(X509* cert) {
  return Bytes(X509_get0_authority_key_id(cert));
}

// True when the extension is present and marked critical.
inline bool Critical(X509* cert, int nid) {
  const int at = X509_get_ext_by_NID(cert, nid, -1);
  return at >= 0 && X509_EXTENSION_get_critical(X509_get_ext(cert, at)) == 1;
}

struct San {
  int type;           // GEN_DNS or GEN_IPADD
  std::string value;  // the name, or the address bytes
  bool operator==(const San&) const = default;
};

inline std::vector<San> SubjectAltNames(X509* cert) {
  std::vector<San> out;
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
    if (n->type == GEN_DNS) out.push_back({GEN_DNS, Bytes(n->d.dNSName)});
    if (n->type == GEN_IPADD) out.push_back({GEN_IPADD, Bytes(n->d.iPAddress)});
  }
  GENERAL_NAMES_free(names);
  return out;
}

// Seconds from `from` to `to`.
inline long long Seconds(const ASN1_TIME* from, const ASN1_TIME* to) {
  int days = 0, secs = 0;
  ASN1_TIME_diff(&days, &secs, from, to);
  return static_cast<long long>(days) * 86400 + secs;
}

inline std::chrono::system_clock::time_point At(const ASN1_TIME* t) {
  ASN1_TIME* epoch = ASN1_TIME_set(nullptr, 0);
  const long long s = Seconds(epoch, t);
  ASN1_TIME_free(epoch);
  return std::chrono::system_clock::time_point{} + std::chrono::seconds(s);
}

}  // namespace corvane::mitm::testing
