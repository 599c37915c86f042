// Certificates made at test time with OpenSSL: a throw-away root and a server certificate it
// signs for the given names and addresses, as PEM texts.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace corvane::nettest {

struct TestPki {
  std::string rootPem;
  std::string serverCertPem;  // leaf, signed by the root
  std::string serverKeyPem;
};

// subjectAltNames in OpenSSL's form, e.g. {"DNS:localhost", "IP:127.0.0.1"}.
TestPki MakeTestPki(const std::vector<std::string>& subjectAltNames);

// SHA-256 of the DER encoding of the first certificate in `pem`.
std::array<unsigned char, 32> CertSha256(const std::string& pem);

}  // namespace corvane::nettest
