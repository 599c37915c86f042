// Data folder paths: under ProgramData when it is set, the platform's machine-wide default when
// it is empty or unset.
#include <gtest/gtest.h>

#include <cstdlib>

#include "secure/paths.h"

namespace corvane::secure {
namespace {

namespace fs = std::filesystem;

TEST(DataDir, JoinsProgramDataWithCorvane) {
  const fs::path base = fs::path("some") / "where";
  EXPECT_EQ(DataDirFor("some/where"), fs::path("some/where") / "Corvane");
  EXPECT_EQ(DataDirFor(std::string("d\xC3\xBC\xC5\x9F")).filename(), fs::path("Corvane"));
#ifdef _WIN32
  EXPECT_EQ(DataDirFor(std::nullopt), fs::path(L"C:\\ProgramData\\Corvane"));
  EXPECT_EQ(DataDirFor(""), fs::path(L"C:\\ProgramData\\Corvane"));
#else
  EXPECT_EQ(DataDirFor(std::nullopt), fs::path("/var/lib/corvane"));
  EXPECT_EQ(DataDirFor(""), fs::path("/var/lib/corvane"));
#endif
}

TEST(DataDir, SubfoldersAndPublicCertificateFollowTheEnvironment) {
#ifdef _WIN32
  ASSERT_EQ(::_wputenv_s(L"ProgramData", L"C:\\pd-test"), 0);
  const fs::path want = fs::path(L"C:\\pd-test") / "Corvane";
#else
  ASSERT_EQ(::setenv("ProgramData", "/tmp/pd-test", 1), 0);
  const fs::path want = fs::path("/tmp/pd-test") / "Corvane";
#endif
  EXPECT_EQ(DataDir(), want);
  EXPECT_EQ(LogDir(), want / "logs");
  EXPECT_EQ(CADir(), want / "ca");
  EXPECT_EQ(PublicCACertPath(), want / "corvane-ca.cer");
}

}  // namespace
}  // namespace corvane::secure
