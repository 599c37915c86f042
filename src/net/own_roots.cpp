#include "net/own_roots.h"

#include <memory>
#include <string>

namespace corvane::net {
namespace {

std::string nameEntry(X509_NAME* name, int nid) {
  const int at = X509_NAME_get_index_by_NID(name, nid, -1);
  if (at < 0) return {};
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     static_cast<size_t>(ASN1_STRING_length(value)));
}

}  // namespace

bool IsOwnRoot(X509* cert) {
  if (cert == nullptr) return false;
  X509_NAME* subject = X509_get_subject_name(cert);
  return X509_NAME_cmp(subject, X509_get_issuer_name(cert)) == 0 &&
         nameEntry(subject, NID_commonName) == kOwnRootCommonName &&
         nameEntry(subject, NID_organizationName) == kOwnRootOrganization;
}

bool IsOwnRootDer(const unsigned char* der, long length) {
  const unsigned char* p = der;
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, length), X509_free);
  return IsOwnRoot(cert.get());
}

}  // namespace corvane::net
