#include "mitm/root_ca.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <openssl/pem.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "mitm/cert_inspect.h"
#include "mitm/leaf_minter.h"
#include "platform/test_paths.h"

namespace corvane::mitm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::TempDir;
using std::chrono::days;
using std::chrono::system_clock;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::shared_ptr<const RootCA> MustLoad(const fs::path& dir,
                                       system_clock::time_point now = system_clock::now()) {
  auto root = RootCA::LoadOrCreate(dir, now);
  EXPECT_TRUE(root.has_value()) << root.error().message();
  return root ? *root : nullptr;
}

TEST(RootCA, CreatedOnceThenLoadedUnchanged) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "data" / "ca";  // folders made on demand
  const auto now = system_clock::now();
  auto created = MustLoad(dir, now);
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->Renewed());

  X509* cert = created->Cert();
  EXPECT_EQ(X509_check_ca(cert), 1);
  EXPECT_TRUE(testing::Critical(cert, NID_basic_constraints));
  EXPECT_TRUE(testing::Critical(cert, NID_key_usage));
  EXPECT_EQ(X509_get_key_usage(cert), static_cast<uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
  EXPECT_FALSE(testing::SubjectKeyId(cert).empty());
  EXPECT_EQ(X509_verify(cert, created->Key()), 1);  // self-signed by its own key
  EXPECT_EQ(X509_check_private_key(cert, created->Key()), 1);
  const auto lifetime = created->NotAfter() - now;
  EXPECT_GE(lifetime, days(3650));
  EXPECT_LE(lifetime, days(3653));
  EXPECT_LE(testing::At(X509_get0_notBefore(cert)), now);

  // The three files: key and certificate, certificate alone, and its .cer copy.
  EXPECT_EQ(RootCertPath(dir), dir / "corvane-ca-cert.pem");
  EXPECT_EQ(ReadFile(RootCertPath(dir)), created->CertPem());
  EXPECT_EQ(ReadFile(dir / kRootCerFile), created->CertPem());
  const std::string keyFile = ReadFile(dir / kRootKeyAndCertFile);
  EXPECT_NE(keyFile.find("PRIVATE KEY"), std::string::npos);
  EXPECT_NE(keyFile.find(created->CertPem()), std::string::npos);
  EXPECT_EQ(created->CertPem().rfind("-----BEGIN CERTIFICATE-----", 0), 0u);

  auto loaded = MustLoad(dir, now + days(1));
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->Renewed());
  EXPECT_EQ(loaded->CertSha256(), created->CertSha256());
  EXPECT_EQ(loaded->CertPem(), created->CertPem());
  EXPECT_EQ(EVP_PKEY_eq(loaded->Key(), created->Key()), 1);
  EXPECT_EQ(loaded->NotAfter(), created->NotAfter());
  EXPECT_EQ(ReadFile(dir / kRootKeyAndCertFile), keyFile);

  EXPECT_FALSE(LoadOrCreateRoot(dir));
  EXPECT_EQ(MustLoad(dir)->CertSha256(), created->CertSha256());
}

#ifndef _WIN32
TEST(RootCA, KeyFileIsOwnerOnlyWhateverTheUmask) {
  TempDir tmp;
  const mode_t old = ::umask(0);  // the loosest umask must not widen the key file
  auto root = MustLoad(tmp.path());
  ::umask(old);
  ASSERT_TRUE(root);
  auto mode = [&](std::string_view name) {
    struct stat st {};
    EXPECT_EQ(::stat((tmp.path() / name).c_str(), &st), 0);
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode(kRootKeyAndCertFile), 0600u);
  EXPECT_EQ(mode(kRootCertFile), 0644u);
  EXPECT_EQ(mode(kRootCerFile), 0644u);

  // A key file widened by hand is narrowed again on load.
  ::chmod((tmp.path() / kRootKeyAndCertFile).c_str(), 0644);
  ASSERT_TRUE(MustLoad(tmp.path()));
  EXPECT_EQ(mode(kRootKeyAndCertFile), 0600u);
  // No temporary files are left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 3);
}
#endif

TEST(RootCA, DamagedKeyFileIsAnErrorAndStaysUntouched) {
  TempDir good;
  auto root = MustLoad(good.path());
  ASSERT_TRUE(root);
  const std::string whole = ReadFile(good.path() / kRootKeyAndCertFile);
  const size_t certAt = whole.find("-----BEGIN CERTIFICATE-----");
  ASSERT_NE(certAt, std::string::npos);
  const std::string keyPem = whole.substr(0, certAt);
  const std::string certPem = whole.substr(certAt);

  TempDir other;
  auto otherRoot = MustLoad(other.path());
  ASSERT_TRUE(otherRoot);
  const std::string otherKey =
      ReadFile(other.path() / kRootKeyAndCertFile)
          .substr(0,
                  ReadFile(other.path() / kRootKeyAndCertFile).find("-----BEGIN CERTIFICATE-----"));
  // A leaf with its own key is a valid pair, but no root.
  LeafMinter minter(root);
  auto leaf = minter.For("example.com");
  ASSERT_TRUE(leaf.has_value());
  std::string leafPair;
  {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, (*leaf)->key(), nullptr, nullptr, 0, nullptr, nullptr);
    PEM_write_bio_X509(bio, (*leaf)->cert());
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    leafPair.assign(data, static_cast<size_t>(n));
    BIO_free(bio);
  }
  std::string encryptedKey;
  {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PKCS8PrivateKey(bio, root->Key(), EVP_aes_256_cbc(), "secret", 6, nullptr,
                                  nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    encryptedKey.assign(data, static_cast<size_t>(n));
    BIO_free(bio);
  }
  ASSERT_NE(encryptedKey.find("ENCRYPTED PRIVATE KEY"), std::string::npos);

  struct Case {
    const char* name;
    std::string content;
    const char* why;
  };
  const Case cases[] = {
      {"garbage", "not a pem file\n", "özel anahtar okunamadı"},
      {"empty", "", "özel anahtar okunamadı"},
      {"truncated in the certificate", whole.substr(0, whole.size() - 40), "sertifika okunamadı"},
      {"certificate only", certPem, "özel anahtar okunamadı"},
      {"key only", keyPem, "sertifika okunamadı"},
      {"key of another root", otherKey + certPem, "anahtar sertifikaya ait değil"},
      {"leaf instead of root", leafPair, "sertifika bir kök sertifika değil"},
      {"encrypted key (never prompts)", encryptedKey + certPem, "özel anahtar okunamadı"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    WriteFile(tmp.path() / kRootKeyAndCertFile, c.content);
    WriteFile(tmp.path() / kRootCertFile, "old certificate file");
    auto res = RootCA::LoadOrCreate(tmp.path());
    ASSERT_FALSE(res.has_value());
    EXPECT_NE(res.error().message().find("kök sertifika dosyası bozuk"), std::string::npos)
        << res.error().message();
    EXPECT_NE(res.error().message().find(c.why), std::string::npos) << res.error().message();
    EXPECT_EQ(ReadFile(tmp.path() / kRootKeyAndCertFile), c.content);
    EXPECT_EQ(ReadFile(tmp.path() / kRootCertFile), "old certificate file");
    EXPECT_FALSE(fs::exists(tmp.path() / kRootCerFile));
    EXPECT_TRUE(LoadOrCreateRoot(tmp.path()));
  }
}

TEST(RootCA, RenewedWithinThirtyDaysOfItsEnd) {
  TempDir tmp;
  const auto start = system_clock::now();
  auto first = MustLoad(tmp.path(), start);
  ASSERT_TRUE(first);

  auto stillGood = MustLoad(tmp.path(), first->NotAfter() - days(31));
  ASSERT_TRUE(stillGood);
  EXPECT_FALSE(stillGood->Renewed());
  EXPECT_EQ(stillGood->CertSha256(), first->CertSha256());

  const auto late = first->NotAfter() - days(29);
  auto renewed = MustLoad(tmp.path(), late);
  ASSERT_TRUE(renewed);
  EXPECT_TRUE(renewed->Renewed());
  EXPECT_NE(renewed->CertSha256(), first->CertSha256());
  EXPECT_EQ(EVP_PKEY_eq(renewed->Key(), first->Key()), 0);  // a new key as well
  EXPECT_GE(renewed->NotAfter() - late, days(3650));
  // Every file now holds the new root.
  EXPECT_EQ(ReadFile(RootCertPath(tmp.path())), renewed->CertPem());
  EXPECT_EQ(ReadFile(tmp.path() / kRootCerFile), renewed->CertPem());
  auto again = MustLoad(tmp.path(), late);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->Renewed());
  EXPECT_EQ(again->CertSha256(), renewed->CertSha256());

  // An already expired root is replaced too.
  TempDir old;
  auto expired = MustLoad(old.path(), start - days(4000));
  ASSERT_TRUE(expired);
  auto fresh = MustLoad(old.path(), start);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->Renewed());
  EXPECT_GT(fresh->NotAfter(), start + days(3600));
}

TEST(RootCA, CertificateFilesAreRepairedFromTheKeyFile) {
  TempDir tmp;
  auto root = MustLoad(tmp.path());
  ASSERT_TRUE(root);
  // As after a crash between the writes, or a copy deleted or edited by hand.
  fs::remove(tmp.path() / kRootCerFile);
  WriteFile(tmp.path() / kRootCertFile, "stale");
  auto loaded = MustLoad(tmp.path());
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->Renewed());
  EXPECT_EQ(ReadFile(RootCertPath(tmp.path())), root->CertPem());
  EXPECT_EQ(ReadFile(tmp.path() / kRootCerFile), root->CertPem());

  // Without the key file the certificate alone is worthless: a new root replaces it.
  fs::remove(tmp.path() / kRootKeyAndCertFile);
  auto fresh = MustLoad(tmp.path());
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->Renewed());
  EXPECT_NE(fresh->CertSha256(), root->CertSha256());
  EXPECT_EQ(ReadFile(RootCertPath(tmp.path())), fresh->CertPem());
}

TEST(RootCA, FolderThatCannotBeMadeIsAnError) {
  TempDir tmp;
  WriteFile(tmp.path() / "file", "x");
  auto res = RootCA::LoadOrCreate(tmp.path() / "file" / "ca");
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(res.error().message().find("kök sertifika dizini oluşturulamadı"), std::string::npos)
      << res.error().message();
  EXPECT_TRUE(LoadOrCreateRoot(tmp.path() / "file" / "ca"));
}

}  // namespace
}  // namespace corvane::mitm
