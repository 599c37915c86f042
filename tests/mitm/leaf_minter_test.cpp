#include "mitm/leaf_minter.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>
#include <thread>

#include "mitm/cert_inspect.h"
#include "platform/test_paths.h"

namespace corvane::mitm {
namespace {

using platform::testing::TempDir;
using std::chrono::days;
using std::chrono::hours;
using std::chrono::system_clock;
using testing::San;

class LeafMinterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    auto root = RootCA::LoadOrCreate(dir_->path(), system_clock::now());
    ASSERT_TRUE(root.has_value()) << root.error().message();
    root_ = new std::shared_ptr<const RootCA>(*root);
  }
  static void TearDownTestSuite() {
    delete root_;
    delete dir_;
  }
  static const std::shared_ptr<const RootCA>& root() { return *root_; }

  static std::shared_ptr<const LeafCert> Must(LeafMinter& m, std::string_view host,
                                              system_clock::time_point now = system_clock::now()) {
    auto leaf = m.For(host, now);
    EXPECT_TRUE(leaf.has_value()) << host << ": " << leaf.error().message();
    return leaf ? *leaf : nullptr;
  }

  static TempDir* dir_;
  static std::shared_ptr<const RootCA>* root_;
};
TempDir* LeafMinterTest::dir_ = nullptr;
std::shared_ptr<const RootCA>* LeafMinterTest::root_ = nullptr;

std::string Bytes(std::initializer_list<unsigned char> b) {
  return std::string(b.begin(), b.end());
}

TEST_F(LeafMinterTest, LeafFieldsForNamesAndAddresses) {
  struct Case {
    std::string host;
    San san;
    const char* commonName;
  };
  const std::string longName = std::string(63, 'a') + "." + std::string(20, 'b') + ".example";
  const Case cases[] = {
      {"API.OpenAI.com", {GEN_DNS, "api.openai.com"}, "api.openai.com"},
      {"127.0.0.1", {GEN_IPADD, Bytes({127, 0, 0, 1})}, "127.0.0.1"},
      {"[::1]", {GEN_IPADD, Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})}, "::1"},
      // Longer than a common name may be: the SAN carries it alone.
      {longName, {GEN_DNS, longName}, nullptr},
  };
  LeafMinter minter(root());
  const auto now = system_clock::now();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    auto leaf = Must(minter, c.host, now);
    ASSERT_TRUE(leaf);
    X509* cert = leaf->cert();
    EXPECT_EQ(testing::SubjectAltNames(cert), std::vector<San>{c.san});
    char cn[256] = {};
    const int cnLen =
        X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
    if (c.commonName) {
      EXPECT_STREQ(cn, c.commonName);
    } else {
      EXPECT_EQ(cnLen, -1);
    }

    // serverAuth only, no CA, signed by the root and naming its key.
    EXPECT_EQ(X509_get_extended_key_usage(cert), static_cast<uint32_t>(XKU_SSL_SERVER));
    EXPECT_EQ(X509_check_ca(cert), 0);
    EXPECT_TRUE(testing::Critical(cert, NID_basic_constraints));
    EXPECT_EQ(X509_get_key_usage(cert), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE));
    EXPECT_EQ(X509_verify(cert, root()->Key()), 1);
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(root()->Cert())), 0);
    EXPECT_EQ(testing::AuthorityKeyId(cert), testing::SubjectKeyId(root()->Cert()));
    EXPECT_FALSE(testing::SubjectKeyId(cert).empty());
    EXPECT_NE(testing::SubjectKeyId(cert), testing::SubjectKeyId(root()->Cert()));
    EXPECT_EQ(X509_check_private_key(cert, leaf->key()), 1);
    EXPECT_EQ(EVP_PKEY_get_base_id(leaf->key()), EVP_PKEY_EC);

    // Backdated a day, under 398 days in all, within the root's life.
    const long long span = testing::Seconds(X509_get0_notBefore(cert), X509_get0_notAfter(cert));
    EXPECT_LT(span, 398LL * 86400);
    EXPECT_GE(span, 396LL * 86400);
    EXPECT_LE(leaf->notBefore, now - hours(23));
    EXPECT_EQ(leaf->notBefore, testing::At(X509_get0_notBefore(cert)));
    EXPECT_EQ(leaf->notAfter, testing::At(X509_get0_notAfter(cert)));
    EXPECT_LE(leaf->notAfter, root()->NotAfter());
  }
}

TEST_F(LeafMinterTest, OneKeyForEveryHostAndRandomSerials) {
  LeafMinter minter(root());
  auto a = Must(minter, "a.example");
  auto b = Must(minter, "b.example");
  auto ip = Must(minter, "10.0.0.1");
  ASSERT_TRUE(a && b && ip);
  EXPECT_EQ(a->key(), minter.LeafKey());
  EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(a->cert()), X509_get0_pubkey(b->cert())), 1);
  EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(a->cert()), X509_get0_pubkey(ip->cert())), 1);
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(a->cert()), X509_get0_serialNumber(b->cert())),
            0);
  // Another minter has a key of its own.
  LeafMinter other(root());
  EXPECT_EQ(EVP_PKEY_eq(minter.LeafKey(), other.LeafKey()), 0);
}

TEST_F(LeafMinterTest, CachedPerHostWithLeastRecentlyUsedOut) {
  LeafMinter minter(root(), 2);
  EXPECT_FALSE(minter.Has("a.example"));
  auto a = Must(minter, "a.example");
  EXPECT_TRUE(minter.Has("A.EXAMPLE."));
  EXPECT_EQ(Must(minter, "A.EXAMPLE."), a);  // one host, one leaf, whatever the spelling
  auto b = Must(minter, "b.example");
  EXPECT_EQ(Must(minter, "a.example"), a);  // a is now the most recent
  auto c = Must(minter, "c.example");
  EXPECT_EQ(minter.CachedCount(), 2u);
  EXPECT_EQ(Must(minter, "a.example"), a);
  EXPECT_EQ(Must(minter, "c.example"), c);
  EXPECT_FALSE(minter.Has("b.example"));
  auto b2 = Must(minter, "b.example");  // b was pushed out
  EXPECT_NE(b2, b);
  EXPECT_EQ(minter.CachedCount(), 2u);
  // The caller's reference keeps a pushed-out leaf alive and whole.
  EXPECT_EQ(testing::SubjectAltNames(b->cert()), (std::vector<San>{{GEN_DNS, "b.example"}}));

  LeafMinter uncached(root(), 0);
  auto x = Must(uncached, "x.example");
  EXPECT_NE(Must(uncached, "x.example"), x);
  EXPECT_EQ(uncached.CachedCount(), 0u);
}

TEST_F(LeafMinterTest, MintedAnewNearItsEnd) {
  LeafMinter minter(root());
  const auto t0 = system_clock::now();
  auto first = Must(minter, "api.example", t0);
  ASSERT_TRUE(first);
  EXPECT_EQ(Must(minter, "api.example", t0 + days(300)), first);
  EXPECT_EQ(Must(minter, "api.example", first->notAfter - days(8)), first);
  const auto late = first->notAfter - days(6);
  EXPECT_TRUE(minter.Has("api.example", first->notAfter - days(8)));
  EXPECT_FALSE(minter.Has("api.example", late));  // the caller must expect a signing
  auto second = Must(minter, "api.example", late);
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_GT(second->notAfter, first->notAfter + days(300));
  EXPECT_EQ(Must(minter, "api.example", late + hours(1)), second);
  // A clock set back past the leaf's start makes a new one too.
  EXPECT_NE(Must(minter, "api.example", second->notBefore - hours(1)), second);
}

TEST_F(LeafMinterTest, NeverOutlivesTheRoot) {
  LeafMinter minter(root());
  const auto end = root()->NotAfter();
  auto capped = Must(minter, "api.example", end - days(100));
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->notAfter, end);
  // Close to the root's end a new leaf could not live longer: no signing on every connection.
  EXPECT_EQ(Must(minter, "api.example", end - days(3)), capped);
  auto res = minter.For("api.example", end + hours(1));
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().message(), "sertifika üretilemedi: kök sertifikanın süresi dolmuş");
}

TEST_F(LeafMinterTest, InvalidHostIsAnErrorAndNotCached) {
  LeafMinter minter(root());
  for (std::string_view bad : {"", "*.example.com", "a b", "exa\x01mple.com"}) {
    auto res = minter.For(bad);
    ASSERT_FALSE(res.has_value());
    EXPECT_TRUE(res.error().message().starts_with("geçersiz sunucu adı")) << res.error().message();
    EXPECT_FALSE(minter.Has(bad));
  }
  EXPECT_EQ(minter.CachedCount(), 0u);
}

TEST_F(LeafMinterTest, ManyThreadsShareOneMinter) {
  LeafMinter minter(root(), 16);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 60; ++i) {
        const std::string host = fmt::format("h{}.example", (i * 7 + t) % 40);
        auto leaf = minter.For(host);
        if (!leaf ||
            testing::SubjectAltNames((*leaf)->cert()) != std::vector<San>{{GEN_DNS, host}}) {
          ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(minter.CachedCount(), 16u);
}

}  // namespace
}  // namespace corvane::mitm
