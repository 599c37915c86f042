// Small pieces shared by the root and the leaf certificates: random serials, validity from clock
// values, extensions, PEM and digests. Each returns an error value instead of OpenSSL's codes.
#pragma once

#include <array>
#include <chrono>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "common/error.h"

namespace corvane::mitm::certs {

using TimePoint = std::chrono::system_clock::time_point;

// A new ECDSA P-256 key.
Result<EVP_PKEY*> NewP256Key();
// A random positive 127-bit serial number: unpredictable, and unique without any stored counter.
Error SetRandomSerial(X509* cert);
Error SetValidity(X509* cert, TimePoint notBefore, TimePoint notAfter);
// An extension in OpenSSL's configuration form (e.g. "critical,CA:TRUE"); only for fixed texts.
Error AddExtension(X509* cert, X509* issuer, int nid, const char* value);
Error AddExtension(X509* cert, int nid, bool critical, void* value);

Result<std::string> CertToPem(X509* cert);
Result<std::string> KeyToPem(EVP_PKEY* key);
std::array<unsigned char, 32> Sha256(X509* cert);
TimePoint ToTimePoint(const ASN1_TIME* t);

// OpenSSL's most recent error text, or `fallback` when its queue is empty; clears the queue.
std::string LastError(const char* fallback);

}  // namespace corvane::mitm::certs
