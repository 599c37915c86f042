// The machine facts a heartbeat carries: the host name and the last logged-on user, over the
// in-memory registry everywhere and over the real registry under Windows.
#include <gtest/gtest.h>

#include <optional>

#include "cloud/logged_on_user.h"
#include "platform/host_name.h"
#include "platform/memory_registry.h"

namespace corvane::cloud {
namespace {

using platform::RegAccess;
using platform::RegRoot;

constexpr const char* kLogonUI =
    R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Authentication\LogonUI)";

TEST(HostName, IsTheMachinesName) {
  EXPECT_FALSE(platform::HostName().empty());
}

TEST(LoggedOnUser, LocalAccountsLoseTheirDotPrefix) {
  struct Case {
    std::string stored;
    std::string want;
  } cases[] = {
      {".\\alice", "alice"},
      {"DOMAIN\\bob", "DOMAIN\\bob"},
      {".\\", ""},
      {".", "."},
      {"carol", "carol"},
      {"..\\dave", "..\\dave"},
      {".\\.\\eve", ".\\eve"},  // only one prefix is dropped
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    auto reg = platform::NewMemoryRegistry();
    auto key = reg->CreateKey(RegRoot::HKLM, kLogonUI, RegAccess::Write);
    ASSERT_TRUE(key.has_value());
    ASSERT_FALSE((*key)->SetString("LastLoggedOnUser", c.stored));
    EXPECT_EQ(loggedOnUser(*reg), c.want);
  }
}

TEST(LoggedOnUser, EmptyWhenItCannotBeRead) {
  auto noKey = platform::NewMemoryRegistry();
  EXPECT_EQ(loggedOnUser(*noKey), "");

  auto noValue = platform::NewMemoryRegistry();
  ASSERT_TRUE(noValue->CreateKey(RegRoot::HKLM, kLogonUI, RegAccess::Write).has_value());
  EXPECT_EQ(loggedOnUser(*noValue), "");

  auto wrongType = platform::NewMemoryRegistry();
  auto key = wrongType->CreateKey(RegRoot::HKLM, kLogonUI, RegAccess::Write);
  ASSERT_TRUE(key.has_value());
  ASSERT_FALSE((*key)->SetDWord("LastLoggedOnUser", 7));
  EXPECT_EQ(loggedOnUser(*wrongType), "");
}

#ifdef _WIN32
// The machine's own registry: the value is written where the sign-in screen keeps it, read back
// through loggedOnUser, and the registry is left as it was found.
TEST(LoggedOnUser, ReadsTheMachinesRegistry) {
  platform::Registry& reg = platform::SystemRegistry();
  // The outermost key this test creates, if any, is what it deletes afterwards.
  const std::string parent = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Authentication)";
  const bool keyExisted = reg.OpenKey(RegRoot::HKLM, kLogonUI, RegAccess::Read).has_value();
  const bool parentExisted = reg.OpenKey(RegRoot::HKLM, parent, RegAccess::Read).has_value();
  const std::string created = parentExisted ? kLogonUI : parent;
  auto key = reg.CreateKey(RegRoot::HKLM, kLogonUI, RegAccess::ReadWrite);
  if (!key && key.error().Is(platform::ErrAccessDenied())) {
    GTEST_SKIP() << "HKLM not writable without administrator rights";
  }
  ASSERT_TRUE(key.has_value()) << key.error().message();
  std::optional<std::string> before;
  if (auto v = (*key)->GetString("LastLoggedOnUser")) before = *v;

  struct Restore {
    platform::Registry& reg;
    platform::RegistryKey& key;
    bool keyExisted;
    std::string created;
    std::optional<std::string> before;
    ~Restore() {
      if (!keyExisted) {
        static_cast<void>(reg.DeleteKey(RegRoot::HKLM, created));
      } else if (before) {
        static_cast<void>(key.SetString("LastLoggedOnUser", *before));
      } else {
        static_cast<void>(key.DeleteValue("LastLoggedOnUser"));
      }
    }
  } restore{reg, **key, keyExisted, created, before};

  ASSERT_FALSE((*key)->SetString("LastLoggedOnUser", ".\\alice"));
  EXPECT_EQ(loggedOnUser(reg), "alice");
  ASSERT_FALSE((*key)->SetString("LastLoggedOnUser", "KURUM\\ayşe"));
  EXPECT_EQ(loggedOnUser(reg), "KURUM\\ayşe");
}
#endif

}  // namespace
}  // namespace corvane::cloud
