// A stand-in for certutil's two commands that the root trust uses, for tests: the system's tool
// is missing (Linux) or a stub that lists nothing (Wine). Its store is the folder "store" beside
// the executable, so each copy in a test's own folder has a store of its own. A file "mode"
// beside it picks a behaviour:
//   (none)      hashes listed in one lower-case run, as current certutil prints them
//   spaced      hashes as space-separated byte pairs, as older certutil prints them
//   fail-add    "-addstore" exits 5, as certutil does without the rights to the machine store
//   fail-store  "-store" exits 1
//   fail-del    "-delstore" exits 5, as certutil does without the rights to the machine store
// "-delstore ROOT <thumbprint>" deletes the certificate with that hash, or exits 1 (as certutil
// does) when the store has none.
// Any other command line exits 87 (invalid argument).
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

fs::path selfDir(const char* argv0) {
#ifdef _WIN32
  (void)argv0;
  wchar_t buf[32768];
  DWORD n = ::GetModuleFileNameW(nullptr, buf, 32768);
  return fs::path(std::wstring(buf, n)).parent_path();
#else
  (void)argv0;
  return fs::read_symlink("/proc/self/exe").parent_path();
#endif
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// The DER bytes of the file's first certificate (PEM or DER), or empty.
std::string certificateDer(const std::string& data) {
  BIO* bio = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    cert = d2i_X509(nullptr, &p, static_cast<long>(data.size()));
  }
  if (!cert) return {};
  unsigned char* der = nullptr;
  int len = i2d_X509(cert, &der);
  std::string out = len > 0 ? std::string(reinterpret_cast<char*>(der), len) : std::string();
  OPENSSL_free(der);
  X509_free(cert);
  return out;
}

std::string sha1Hex(const std::string& der, bool spaced) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(der.data(), der.size(), md, &len, EVP_sha1(), nullptr);
  std::string hex;
  char pair[4];
  for (unsigned i = 0; i < len; ++i) {
    if (spaced && i > 0) hex += ' ';
    std::snprintf(pair, sizeof pair, "%02x", md[i]);
    hex += pair;
  }
  return hex;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = selfDir(argv[0]);
  const fs::path store = dir / "store";
  const std::string mode = trim(readAll(dir / "mode"));
  std::vector<std::string> args(argv + 1, argv + argc);

  if (args.size() == 4 && args[0] == "-addstore" && args[1] == "-f" && args[2] == "ROOT") {
    if (mode == "fail-add") {
      std::puts("CertUtil: -addstore command FAILED: 0x80070005 (WIN32: 5 ERROR_ACCESS_DENIED)");
      return 5;
    }
    std::string der =
        certificateDer(readAll(fs::path(reinterpret_cast<const char8_t*>(args[3].c_str()))));
    if (der.empty()) {
      std::puts("CertUtil: -addstore command FAILED: 0x80092004 (-2146885628 CRYPT_E_NOT_FOUND)");
      return 1;
    }
    fs::create_directories(store);
    std::ofstream(store / (sha1Hex(der, false) + ".der"), std::ios::binary) << der;
    std::puts("ROOT \"Trusted Root Certification Authorities\"");
    std::puts("CertUtil: -addstore command completed successfully.");
    return 0;
  }
  if (args.size() == 2 && args[0] == "-store" && args[1] == "ROOT") {
    if (mode == "fail-store") return 1;
    std::puts("ROOT \"Trusted Root Certification Authorities\"");
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(store, ec)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    int n = 0;
    for (const auto& file : files) {
      std::printf("================ Certificate %d ================\n", n++);
      std::printf("Cert Hash(sha1): %s\n\n", sha1Hex(readAll(file), mode == "spaced").c_str());
    }
    std::puts("CertUtil: -store command completed successfully.");
    return 0;
  }
  if (args.size() == 3 && args[0] == "-delstore" && args[1] == "ROOT") {
    if (mode == "fail-del") {
      std::puts("CertUtil: -delstore command FAILED: 0x80070005 (WIN32: 5 ERROR_ACCESS_DENIED)");
      return 5;
    }
    std::string thumb = args[2];
    std::transform(thumb.begin(), thumb.end(), thumb.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::error_code ec;
    if (thumb.find_first_not_of("0123456789abcdef") != std::string::npos ||
        !fs::remove(store / (thumb + ".der"), ec)) {
      std::puts("CertUtil: -delstore command FAILED: 0x80092004 (-2146885628 CRYPT_E_NOT_FOUND)");
      return 1;
    }
    std::puts("CertUtil: -delstore command completed successfully.");
    return 0;
  }
  return 87;
}
