// Machine proxy policies against every registry the system runs on: the in-memory fake, the
// POSIX file store, and (Windows build under Wine) the real Win32 registry. Each test puts
// made-up user hives under HKU beside whatever hives are loaded, and puts back what it changed.
#include "capture/machine_policy.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/log.h"
#include "platform/memory_registry.h"
#include "platform/registry.h"
#include "platform/test_paths.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/registry_win32.h"
#include "support/wine.h"
#else
#include "platform/posix/file_registry.h"
#endif

namespace corvane::capture {
namespace {

using platform::ErrNotExist;
using platform::RegAccess;
using platform::Registry;
using platform::RegistryKey;
using platform::RegistryKeyPtr;
using platform::RegRoot;

constexpr std::string_view kURL = "http://127.0.0.1:8878/proxy.pac";
constexpr std::string_view kForeign = "http://wpad.example.com/proxy.pac";
// Made-up user hives; two more loaded users on top of any real ones.
constexpr std::string_view kUserA = "S-1-5-21-9-8-7-1001";  // had a foreign auto-config URL
constexpr std::string_view kUserB = "S-1-5-21-9-8-7-1002";  // hive without Internet Settings
// Hives that are never written, each holding a URL that would count as ours.
constexpr std::string_view kSystemHives[] = {"S-1-5-18", ".DEFAULT", "S-1-5-21-9-8-7-1001_Classes",
                                             "S-1-5-19"};
constexpr std::string_view kOldOurs = "http://127.0.0.1:8878/old.pac";

std::string userKey(std::string_view sid) {
  return fmt::format("{}\\{}", sid, kUserInternetSettings);
}

// Counts the writes and deletes that reach the registry underneath.
struct Counts {
  std::atomic<int> writes{0};
  std::atomic<int> deletes{0};
};

class CountingKey final : public RegistryKey {
 public:
  CountingKey(RegistryKeyPtr inner, Counts& counts) : inner_(std::move(inner)), counts_(counts) {}
  Result<std::string> GetString(std::string_view name) override { return inner_->GetString(name); }
  Result<std::uint32_t> GetDWord(std::string_view name) override { return inner_->GetDWord(name); }
  Error SetString(std::string_view name, std::string_view value) override {
    ++counts_.writes;
    return inner_->SetString(name, value);
  }
  Error SetDWord(std::string_view name, std::uint32_t value) override {
    ++counts_.writes;
    return inner_->SetDWord(name, value);
  }
  Error DeleteValue(std::string_view name) override {
    ++counts_.deletes;
    return inner_->DeleteValue(name);
  }
  Result<std::vector<std::string>> SubKeyNames() override { return inner_->SubKeyNames(); }

 private:
  RegistryKeyPtr inner_;
  Counts& counts_;
};

class CountingRegistry final : public Registry {
 public:
  explicit CountingRegistry(Registry& inner) : inner_(inner) {}
  Result<RegistryKeyPtr> OpenKey(RegRoot root, std::string_view path, RegAccess access) override {
    return wrap(inner_.OpenKey(root, path, access));
  }
  Result<RegistryKeyPtr> CreateKey(RegRoot root, std::string_view path, RegAccess access) override {
    return wrap(inner_.CreateKey(root, path, access));
  }
  Error DeleteKey(RegRoot root, std::string_view path) override {
    return inner_.DeleteKey(root, path);
  }
  Counts counts;

 private:
  Result<RegistryKeyPtr> wrap(Result<RegistryKeyPtr> key) {
    if (!key) return key;
    return std::make_unique<CountingKey>(std::move(*key), counts);
  }
  Registry& inner_;
};

#ifdef _WIN32
bool underWine() {
  return testsupport::RunningUnderWine();
}
#endif

struct MemoryImpl {
  std::unique_ptr<Registry> reg = platform::NewMemoryRegistry();
  Registry& get() { return *reg; }
  static std::optional<std::string> SkipReason() { return std::nullopt; }
};
#ifdef _WIN32
struct Win32Impl {
  platform::Win32Registry reg;
  Registry& get() { return reg; }
  static std::optional<std::string> SkipReason() {
    if (underWine()) return std::nullopt;
    return "writes machine policies and user hives: runs under Wine only, never on a real machine";
  }
};
using Implementations = ::testing::Types<MemoryImpl, Win32Impl>;
#else
struct FileImpl {
  platform::testing::TempDir dir;
  platform::FileRegistry reg{
      {.Dir = dir.path(), .MachineIdFile = dir.path() / "no-machine-id", .CurrentUserSid = {}}};
  Registry& get() { return reg; }
  static std::optional<std::string> SkipReason() { return std::nullopt; }
};
using Implementations = ::testing::Types<MemoryImpl, FileImpl>;
#endif

class ImplNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    if (std::is_same_v<T, MemoryImpl>) return "Memory";
#ifdef _WIN32
    return "Win32";
#else
    return "File";
#endif
  }
};

template <typename Impl>
class MachinePolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = Impl::SkipReason()) GTEST_SKIP() << *reason;
    // Remember what a real registry had, to put it back afterwards.
    for (std::string_view vendor :
         {"SOFTWARE\\Policies\\Google", "SOFTWARE\\Policies\\Microsoft\\Edge",
          "SOFTWARE\\Policies\\BraveSoftware", "SOFTWARE\\Policies\\Mozilla",
          "SOFTWARE\\Policies\\Microsoft\\Internet Explorer"}) {
      if (!reg().OpenKey(RegRoot::HKLM, vendor, RegAccess::Read)) {
        undo_.push_back([this, v = std::string(vendor)] {
          static_cast<void>(reg().DeleteKey(RegRoot::HKLM, v));
        });
      }
    }
    for (const auto& sid : loadedUserSIDs(reg())) preserveUserURL(sid);
    for (std::string_view sid : {kUserA, kUserB}) {
      ASSERT_FALSE(reg().OpenKey(RegRoot::HKU, sid, RegAccess::Read)) << sid << " exists already";
      ASSERT_TRUE(reg().CreateKey(RegRoot::HKU, sid, RegAccess::ReadWrite)) << sid;
      undo_.push_back(
          [this, s = std::string(sid)] { static_cast<void>(reg().DeleteKey(RegRoot::HKU, s)); });
    }
    setUserURL(kUserA, kForeign);
    for (std::string_view hive : kSystemHives) {
      if (!reg().OpenKey(RegRoot::HKU, hive, RegAccess::Read)) {
        ASSERT_TRUE(reg().CreateKey(RegRoot::HKU, hive, RegAccess::ReadWrite)) << hive;
        undo_.push_back(
            [this, s = std::string(hive)] { static_cast<void>(reg().DeleteKey(RegRoot::HKU, s)); });
      }
      // A hive without Internet Settings stays so: enforcing must not create them there.
      if (hive == "S-1-5-19" && !reg().OpenKey(RegRoot::HKU, userKey(hive), RegAccess::Read)) {
        bareHive_ = hive;
        continue;
      }
      preserveUserURL(std::string(hive));
      setUserURL(hive, kOldOurs);
    }
    log::LogCapture quiet;
    RemoveMachineProxy(reg(), kURL);
  }

  void TearDown() override {
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) (*it)();
  }

  Registry& reg() { return impl_.get(); }

  // Puts the hive's AutoConfigURL (and its Internet Settings key) back as it was, and clears it
  // for the test.
  void preserveUserURL(const std::string& sid) {
    const std::string path = userKey(sid);
    auto key = reg().OpenKey(RegRoot::HKU, path, RegAccess::ReadWrite);
    if (!key) {
      undo_.push_back([this, path] { static_cast<void>(reg().DeleteKey(RegRoot::HKU, path)); });
      return;
    }
    auto old = (*key)->GetString("AutoConfigURL");
    undo_.push_back([this, path, old] {
      auto k = reg().OpenKey(RegRoot::HKU, path, RegAccess::ReadWrite);
      if (!k) return;
      if (old) {
        EXPECT_FALSE((*k)->SetString("AutoConfigURL", *old));
      } else {
        static_cast<void>((*k)->DeleteValue("AutoConfigURL"));
      }
    });
    static_cast<void>((*key)->DeleteValue("AutoConfigURL"));
  }

  void setUserURL(std::string_view sid, std::string_view url) {
    auto key = reg().CreateKey(RegRoot::HKU, userKey(sid), RegAccess::ReadWrite);
    ASSERT_TRUE(key.has_value()) << sid;
    ASSERT_FALSE((*key)->SetString("AutoConfigURL", url));
  }
  // The hive's AutoConfigURL, or nothing when it is missing.
  std::optional<std::string> userURL(std::string_view sid) {
    auto key = reg().OpenKey(RegRoot::HKU, userKey(sid), RegAccess::Read);
    if (!key) return std::nullopt;
    auto v = (*key)->GetString("AutoConfigURL");
    if (v) return *v;
    EXPECT_TRUE(v.error().Is(ErrNotExist())) << v.error().message();
    return std::nullopt;
  }
  RegistryKeyPtr machineKey(std::string_view path) {
    auto key = reg().OpenKey(RegRoot::HKLM, path, RegAccess::ReadWrite);
    EXPECT_TRUE(key.has_value()) << path;
    return key ? std::move(*key) : nullptr;
  }
  void expectSystemHivesUntouched() {
    for (std::string_view hive : kSystemHives) {
      if (hive == bareHive_) {
        EXPECT_FALSE(reg().OpenKey(RegRoot::HKU, userKey(hive), RegAccess::Read)) << hive;
      } else {
        EXPECT_EQ(userURL(hive).value_or("(missing)"), kOldOurs) << hive;
      }
    }
  }

 private:
  Impl impl_;
  std::vector<std::function<void()>> undo_;
  std::string_view bareHive_;
};

TYPED_TEST_SUITE(MachinePolicy, Implementations, ImplNames);

TYPED_TEST(MachinePolicy, EnforceWritesEachValueOnceThenNothing) {
  const auto users = loadedUserSIDs(this->reg());
  EXPECT_NE(std::find(users.begin(), users.end(), kUserA), users.end());
  EXPECT_NE(std::find(users.begin(), users.end(), kUserB), users.end());

  CountingRegistry counting(this->reg());
  {
    log::LogCapture capture;
    EnforceMachineProxy(counting, kURL);
    const int expected = 18 + static_cast<int>(users.size());
    EXPECT_EQ(counting.counts.writes, expected);
    EXPECT_EQ(capture.Lines(),
              std::vector<std::string>{fmt::format(
                  "[enforce] Proxy politikaları uygulandı ({} değer güncellendi)", expected)});
  }
  for (const auto& row : machinePolicyValues(kURL)) {
    SCOPED_TRACE(row.path + "\\" + row.name);
    auto key = this->machineKey(row.path);
    ASSERT_TRUE(key);
    if (row.isStr) {
      EXPECT_EQ(key->GetString(row.name).value_or("(unreadable)"), row.sval);
    } else {
      EXPECT_EQ(key->GetDWord(row.name).value_or(99), row.dval);
    }
  }
  for (const auto& sid : users) EXPECT_EQ(this->userURL(sid).value_or(""), kURL) << sid;
  this->expectSystemHivesUntouched();

  counting.counts.writes = 0;
  log::LogCapture capture;
  EnforceMachineProxy(counting, kURL);
  EXPECT_EQ(counting.counts.writes, 0);
  EXPECT_TRUE(capture.Lines().empty());
}

TYPED_TEST(MachinePolicy, ValuesOfTheWrongTypeAreReplaced) {
  {
    auto chrome =
        this->reg().CreateKey(RegRoot::HKLM, chromiumPolicyPaths[0], RegAccess::ReadWrite);
    ASSERT_TRUE(chrome.has_value());
    ASSERT_FALSE((*chrome)->SetString("QuicAllowed", "0"));
    ASSERT_FALSE((*chrome)->SetDWord("ProxyMode", 1));
    auto firefox = this->reg().CreateKey(
        RegRoot::HKLM, "SOFTWARE\\Policies\\Mozilla\\Firefox\\Proxy", RegAccess::ReadWrite);
    ASSERT_TRUE(firefox.has_value());
    ASSERT_FALSE((*firefox)->SetString("Locked", "1"));
  }
  EnforceMachineProxy(this->reg(), kURL);
  auto chrome = this->machineKey(chromiumPolicyPaths[0]);
  ASSERT_TRUE(chrome);
  EXPECT_EQ(chrome->GetDWord("QuicAllowed").value_or(99), 0u);
  EXPECT_EQ(chrome->GetString("ProxyMode").value_or("?"), "pac_script");
  auto firefox = this->machineKey("SOFTWARE\\Policies\\Mozilla\\Firefox\\Proxy");
  ASSERT_TRUE(firefox);
  EXPECT_EQ(firefox->GetDWord("Locked").value_or(99), 1u);

  CountingRegistry counting(this->reg());
  EnforceMachineProxy(counting, kURL);
  EXPECT_EQ(counting.counts.writes, 0);
}

TYPED_TEST(MachinePolicy, RemoveDeletesAllEighteenWhateverTheirDataAndKeepsKeys) {
  EnforceMachineProxy(this->reg(), kURL);
  {
    auto chrome = this->machineKey(chromiumPolicyPaths[0]);
    ASSERT_TRUE(chrome);
    ASSERT_FALSE(chrome->SetDWord("QuicAllowed", 1));          // an administrator's own choice
    ASSERT_FALSE(chrome->SetString("HomepageLocation", "x"));  // not ours at all
    auto ie = this->machineKey("SOFTWARE\\Policies\\Microsoft\\Internet Explorer\\Control Panel");
    ASSERT_TRUE(ie);
    ASSERT_FALSE(ie->SetString("Proxy", "text"));
    auto firefox = this->machineKey("SOFTWARE\\Policies\\Mozilla\\Firefox\\Proxy");
    ASSERT_TRUE(firefox);
    ASSERT_FALSE(firefox->SetString("Mode", "none"));
  }
  for (int round = 0; round < 2; ++round) {  // the second finds nothing and still says so
    log::LogCapture capture;
    RemoveMachineProxy(this->reg(), "http://any.url/ignored");
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{"[enforce] Proxy politikaları kaldırıldı"});
  }
  for (const auto& row : machinePolicyValues(kURL)) {
    SCOPED_TRACE(row.path + "\\" + row.name);
    auto key = this->machineKey(row.path);  // the key stays
    ASSERT_TRUE(key);
    auto s = key->GetString(row.name);
    auto d = key->GetDWord(row.name);
    EXPECT_TRUE(!s && s.error().Is(ErrNotExist()));
    EXPECT_TRUE(!d && d.error().Is(ErrNotExist()));
  }
  auto chrome = this->machineKey(chromiumPolicyPaths[0]);
  ASSERT_TRUE(chrome);
  EXPECT_EQ(chrome->GetString("HomepageLocation").value_or("?"), "x");
  EXPECT_FALSE(this->userURL(kUserA).has_value());
  EXPECT_FALSE(this->userURL(kUserB).has_value());
  this->expectSystemHivesUntouched();
}

TYPED_TEST(MachinePolicy, UserURLsThatAreNotOursAreOverwrittenButNeverRemoved) {
  struct Case {
    std::string_view url;
    bool ours;
  } cases[] = {
      {kForeign, false},
      {"http://127.0.0.1:8877/proxy.pac", false},
      {"http://CORVANE.example/proxy.pac", false},  // the test is case-sensitive
      {kURL, true},
      {"http://127.0.0.1:8878/other.pac", true},
      {"http://127.0.0.1:9999/corvane/proxy.pac", true},  // another port, our name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    this->setUserURL(kUserA, c.url);
    EnforceMachineProxy(this->reg(), kURL);
    EXPECT_EQ(this->userURL(kUserA).value_or(""), kURL);
    this->setUserURL(kUserA, c.url);
    RemoveMachineProxy(this->reg(), kURL);
    EXPECT_EQ(this->userURL(kUserA).has_value(), !c.ours);
  }
  this->expectSystemHivesUntouched();
}

TEST(MachinePolicyValues, TheEighteenRowsInOrder) {
  const std::string url = "http://127.0.0.1:8878/proxy.pac";
  const std::string settings =
      R"({"ProxyMode":"pac_script","ProxyPacUrl":"http://127.0.0.1:8878/proxy.pac"})";
  std::vector<std::string> expected;
  for (std::string_view browser : {"Google\\Chrome", "Microsoft\\Edge", "BraveSoftware\\Brave"}) {
    const std::string p = fmt::format("SOFTWARE\\Policies\\{}", browser);
    expected.push_back(p + "|QuicAllowed|dword|0");
    expected.push_back(p + "|ProxySettings|sz|" + settings);
    expected.push_back(p + "|ProxyMode|sz|pac_script");
    expected.push_back(p + "|ProxyPacUrl|sz|" + url);
  }
  expected.push_back("SOFTWARE\\Policies\\Mozilla\\Firefox\\Proxy|Mode|sz|autoConfig");
  expected.push_back("SOFTWARE\\Policies\\Mozilla\\Firefox\\Proxy|AutoConfigURL|sz|" + url);
  expected.push_back("SOFTWARE\\Policies\\Mozilla\\Firefox\\Proxy|Locked|dword|1");
  expected.push_back(
      "SOFTWARE\\Policies\\Mozilla\\Firefox\\Certificates|ImportEnterpriseRoots|dword|1");
  expected.push_back(
      "SOFTWARE\\Policies\\Microsoft\\Internet Explorer\\Control Panel|Proxy|dword|1");
  expected.push_back(
      "SOFTWARE\\Policies\\Microsoft\\Internet Explorer\\Control Panel|Autoconfig|dword|1");

  std::vector<std::string> got;
  for (const auto& r : machinePolicyValues(url)) {
    got.push_back(fmt::format("{}|{}|{}|{}", r.path, r.name, r.isStr ? "sz" : "dword",
                              r.isStr ? r.sval : std::to_string(r.dval)));
  }
  EXPECT_EQ(got, expected);

  // A quote in the URL stays inside the JSON string.
  auto rows = machinePolicyValues("http://x/\"a\\b");
  EXPECT_EQ(rows[1].sval, R"({"ProxyMode":"pac_script","ProxyPacUrl":"http://x/\"a\\b"})");
}

TEST(IsOurPAC, LooksForOurAddressOrName) {
  struct Case {
    std::string_view value;
    bool ours;
  } cases[] = {
      {"http://127.0.0.1:8878/proxy.pac", true},
      {"127.0.0.1:8878", true},
      {"http://localhost/corvane.pac", true},
      {"file://C:/corvane/proxy.pac", true},
      {"http://127.0.0.1:8879/proxy.pac", false},
      {"http://Corvane/proxy.pac", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isOurPAC(c.value), c.ours) << c.value;
}

TEST(LoadedUserSIDs, KeepsUserAccountHivesOnly) {
  auto reg = platform::NewMemoryRegistry("S-1-5-21-1-1-1-500");
  for (std::string_view hive :
       {".DEFAULT", "S-1-5-18", "S-1-5-19", "S-1-5-20", "S-1-5-21-1-1-1-500",
        "S-1-5-21-1-1-1-500_Classes", "S-1-5-21-1-1-1-1001", "s-1-5-21-lower"}) {
    ASSERT_TRUE(reg->CreateKey(RegRoot::HKU, hive, RegAccess::ReadWrite));
  }
  EXPECT_EQ(loadedUserSIDs(*reg),
            (std::vector<std::string>{"S-1-5-21-1-1-1-1001", "S-1-5-21-1-1-1-500"}));
}

// A registry where nothing opens: enforcement is silent, removal still reports.
class BrokenRegistry final : public Registry {
 public:
  Result<RegistryKeyPtr> OpenKey(RegRoot, std::string_view, RegAccess) override {
    return fail(platform::ErrAccessDenied());
  }
  Result<RegistryKeyPtr> CreateKey(RegRoot, std::string_view, RegAccess) override {
    return fail(platform::ErrAccessDenied());
  }
  Error DeleteKey(RegRoot, std::string_view) override { return platform::ErrAccessDenied(); }
};

TEST(MachinePolicyFailures, AreSilent) {
  BrokenRegistry reg;
  log::LogCapture capture;
  EXPECT_FALSE(setIfDifferent(reg, RegRoot::HKLM, "SOFTWARE\\X", "V", "", 1, false));
  EnforceMachineProxy(reg, kURL);
  EXPECT_TRUE(capture.Lines().empty());
  RemoveMachineProxy(reg, kURL);
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{"[enforce] Proxy politikaları kaldırıldı"});
}

}  // namespace
}  // namespace corvane::capture
