// One contract, every registry: the in-memory fake and (POSIX) the file store, or (Windows) the
// real Win32 registry. Each test works below HKCU\Software\CorvaneTest-<random> and removes it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory_registry.h"
#include "platform/registry.h"
#include "test_paths.h"

#ifdef _WIN32
#include "platform/win32/registry_win32.h"
#else
#include "platform/posix/file_registry.h"
#endif

namespace corvane::platform {
namespace {

struct MemoryImpl {
  std::unique_ptr<Registry> reg = NewMemoryRegistry();
  Registry& get() { return *reg; }
};

#ifdef _WIN32
struct Win32Impl {
  Win32Registry reg;
  Registry& get() { return reg; }
};
using Implementations = ::testing::Types<MemoryImpl, Win32Impl>;
#else
struct FileImpl {
  testing::TempDir dir;
  FileRegistry reg{
      {.Dir = dir.path(), .MachineIdFile = dir.path() / "no-machine-id", .CurrentUserSid = {}}};
  Registry& get() { return reg; }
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
class RegistryContract : public ::testing::Test {
 protected:
  void TearDown() override { static_cast<void>(reg().DeleteKey(RegRoot::HKCU, base_)); }

  Registry& reg() { return impl_.get(); }
  const std::string& base() const { return base_; }
  std::string sub(std::string_view rest) const { return base_ + "\\" + std::string(rest); }

  RegistryKeyPtr create(std::string_view path, RegAccess access = RegAccess::ReadWrite) {
    auto k = reg().CreateKey(RegRoot::HKCU, path, access);
    EXPECT_TRUE(k.has_value()) << k.error().message();
    return k ? std::move(*k) : nullptr;
  }
  RegistryKeyPtr open(std::string_view path, RegAccess access = RegAccess::Read) {
    auto k = reg().OpenKey(RegRoot::HKCU, path, access);
    EXPECT_TRUE(k.has_value()) << k.error().message();
    return k ? std::move(*k) : nullptr;
  }

 private:
  Impl impl_;
  std::string base_ = fmt::format("Software\\CorvaneTest-{}", testing::RandomTag());
};

TYPED_TEST_SUITE(RegistryContract, Implementations, ImplNames);

TYPED_TEST(RegistryContract, WritesAndReadsBackThroughAnotherHandle) {
  {
    auto k = this->create(this->sub("Sub"));
    ASSERT_TRUE(k);
    EXPECT_FALSE(k->SetString("Name", "İşçi ğüşö \"değer\" \\ son"));
    EXPECT_FALSE(k->SetString("Empty", ""));
    EXPECT_FALSE(k->SetString("", "default value"));
    EXPECT_FALSE(k->SetDWord("Count", 0xFFFFFFFFu));
    EXPECT_FALSE(k->SetDWord("Zero", 0));
  }
  // Paths and value names compare without regard to case.
  auto path = this->sub("SUB");
  std::transform(path.begin(), path.end(), path.begin(), [](char c) { return c == 'o' ? 'O' : c; });
  auto k = this->open(path);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->GetString("name").value_or("?"), "İşçi ğüşö \"değer\" \\ son");
  EXPECT_EQ(k->GetString("Empty").value_or("?"), "");
  EXPECT_EQ(k->GetString("").value_or("?"), "default value");
  EXPECT_EQ(k->GetDWord("COUNT").value_or(0), 0xFFFFFFFFu);
  EXPECT_EQ(k->GetDWord("Zero").value_or(1), 0u);
}

TYPED_TEST(RegistryContract, OverwriteWithAnotherTypeAndReadAsWrongType) {
  auto k = this->create(this->base());
  ASSERT_TRUE(k);
  ASSERT_FALSE(k->SetString("V", "text"));
  ASSERT_FALSE(k->SetString("V", "changed"));
  EXPECT_EQ(k->GetString("V").value_or("?"), "changed");
  auto asNumber = k->GetDWord("V");
  ASSERT_FALSE(asNumber.has_value());
  EXPECT_TRUE(asNumber.error().Is(ErrUnexpectedType())) << asNumber.error().message();
  EXPECT_FALSE(asNumber.error().Is(ErrNotExist()));

  ASSERT_FALSE(k->SetDWord("V", 5));
  EXPECT_EQ(k->GetDWord("V").value_or(0), 5u);
  auto asText = k->GetString("V");
  ASSERT_FALSE(asText.has_value());
  EXPECT_TRUE(asText.error().Is(ErrUnexpectedType())) << asText.error().message();
}

TYPED_TEST(RegistryContract, MissingKeysAndValuesAreNotExist) {
  auto& reg = this->reg();
  auto k = this->create(this->base());
  ASSERT_TRUE(k);
  std::vector<Error> errors;
  errors.push_back(reg.OpenKey(RegRoot::HKCU, this->sub("Missing"), RegAccess::Read).error());
  errors.push_back(
      reg.OpenKey(RegRoot::HKCU, this->sub("Missing\\Deeper"), RegAccess::Read).error());
  errors.push_back(k->GetString("missing").error());
  errors.push_back(k->GetDWord("missing").error());
  errors.push_back(k->DeleteValue("missing"));
  errors.push_back(reg.DeleteKey(RegRoot::HKCU, this->sub("Missing")));
  for (const auto& e : errors) {
    ASSERT_TRUE(e);
    EXPECT_TRUE(e.Is(ErrNotExist())) << e.message();
  }
}

TYPED_TEST(RegistryContract, DeletesValues) {
  auto k = this->create(this->base());
  ASSERT_TRUE(k);
  ASSERT_FALSE(k->SetString("Gone", "x"));
  ASSERT_FALSE(k->SetDWord("Stays", 1));
  EXPECT_FALSE(k->DeleteValue("GONE"));
  EXPECT_TRUE(k->GetString("Gone").error().Is(ErrNotExist()));
  EXPECT_EQ(k->GetDWord("Stays").value_or(0), 1u);
}

TYPED_TEST(RegistryContract, EnumeratesSubkeysInCaseInsensitiveOrder) {
  for (const char* name : {"Beta", "alpha", "Gamma\\Deep", "ALPHA"})
    ASSERT_TRUE(this->create(this->sub(name)));
  auto k = this->open(this->base());
  ASSERT_TRUE(k);
  auto names = k->SubKeyNames();
  ASSERT_TRUE(names.has_value()) << names.error().message();
  // Creating "ALPHA" opened the existing "alpha"; names stay as first created.
  EXPECT_EQ(*names, (std::vector<std::string>{"alpha", "Beta", "Gamma"}));
  auto leaf = this->open(this->sub("gamma\\deep"));
  ASSERT_TRUE(leaf);
  EXPECT_EQ(leaf->SubKeyNames().value_or(std::vector<std::string>{"?"}),
            std::vector<std::string>{});
}

TYPED_TEST(RegistryContract, DeletesAKeyWithItsSubtree) {
  auto& reg = this->reg();
  {
    auto deep = this->create(this->sub("A\\B\\C"));
    ASSERT_TRUE(deep);
    ASSERT_FALSE(deep->SetString("v", "x"));
    auto a = this->create(this->sub("A"));
    ASSERT_FALSE(a->SetDWord("n", 1));
    ASSERT_TRUE(this->create(this->sub("Other")));
  }
  EXPECT_FALSE(reg.DeleteKey(RegRoot::HKCU, this->sub("a")));
  EXPECT_TRUE(
      reg.OpenKey(RegRoot::HKCU, this->sub("A"), RegAccess::Read).error().Is(ErrNotExist()));
  EXPECT_TRUE(
      reg.OpenKey(RegRoot::HKCU, this->sub("A\\B\\C"), RegAccess::Read).error().Is(ErrNotExist()));
  auto names = this->open(this->base())->SubKeyNames();
  EXPECT_EQ(names.value_or(std::vector<std::string>{}), std::vector<std::string>{"Other"});
  // A root is not for deleting.
  EXPECT_TRUE(reg.DeleteKey(RegRoot::HKCU, ""));
}

TYPED_TEST(RegistryContract, HonoursTheRightsAKeyWasOpenedWith) {
  ASSERT_TRUE(this->create(this->base()));
  {
    auto w = this->open(this->base(), RegAccess::ReadWrite);
    ASSERT_TRUE(w);
    ASSERT_FALSE(w->SetString("v", "x"));
  }
  auto r = this->open(this->base(), RegAccess::Read);
  ASSERT_TRUE(r);
  for (const Error& e : {r->SetString("v", "y"), r->SetDWord("n", 1), r->DeleteValue("v")}) {
    ASSERT_TRUE(e);
    EXPECT_TRUE(e.Is(ErrAccessDenied())) << e.message();
  }
  EXPECT_EQ(r->GetString("v").value_or("?"), "x");
  auto w = this->open(this->base(), RegAccess::Write);
  ASSERT_TRUE(w);
  auto read = w->GetString("v");
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().Is(ErrAccessDenied())) << read.error().message();
}

TYPED_TEST(RegistryContract, HandleToADeletedKeyFails) {
  auto k = this->create(this->sub("Doomed"));
  ASSERT_TRUE(k);
  ASSERT_FALSE(k->SetString("v", "x"));
  ASSERT_FALSE(this->reg().DeleteKey(RegRoot::HKCU, this->sub("Doomed")));
  // A new key of the same name is not the one the handle was opened on.
  ASSERT_TRUE(this->create(this->sub("Doomed")));
  Error write = k->SetString("v", "y");
  ASSERT_TRUE(write);
  EXPECT_TRUE(write.Is(ErrKeyDeleted())) << write.message();
  auto read = k->GetString("v");
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().Is(ErrKeyDeleted())) << read.error().message();
  EXPECT_TRUE(this->open(this->sub("Doomed"))->GetString("v").error().Is(ErrNotExist()));
}

TYPED_TEST(RegistryContract, RefusesTextsItCouldNotGiveBack) {
  auto k = this->create(this->base());
  ASSERT_TRUE(k);
  EXPECT_TRUE(k->SetString("v", std::string("a\0b", 3)));
  EXPECT_TRUE(k->SetString("v", "\xff\xfe"));
  EXPECT_TRUE(k->GetString("v").error().Is(ErrNotExist()));
  EXPECT_FALSE(this->reg()
                   .CreateKey(RegRoot::HKCU, this->base() + "\\\\double", RegAccess::Read)
                   .has_value());
}

TYPED_TEST(RegistryContract, CurrentUserIsOneOfTheUserHives) {
  ASSERT_TRUE(this->create(this->sub("Marker")));
  auto users = this->reg().OpenKey(RegRoot::HKU, "", RegAccess::Read);
  ASSERT_TRUE(users.has_value()) << users.error().message();
  auto hives = (*users)->SubKeyNames();
  ASSERT_TRUE(hives.has_value()) << hives.error().message();
  int found = 0;
  for (const auto& hive : *hives) {
    if (this->reg().OpenKey(RegRoot::HKU, hive + "\\" + this->sub("Marker"), RegAccess::Read))
      ++found;
  }
  EXPECT_EQ(found, 1);
  auto root = this->reg().OpenKey(RegRoot::HKCU, "", RegAccess::Read);
  ASSERT_TRUE(root.has_value()) << root.error().message();
  auto names = (*root)->SubKeyNames().value_or(std::vector<std::string>{});
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& n) { return n == "Software"; }),
            1);
}

TYPED_TEST(RegistryContract, ConcurrentWritersLoseNothing) {
  ASSERT_TRUE(this->create(this->base()));
  constexpr int kThreads = 4, kValues = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kValues; ++i) {
        auto k = this->reg().CreateKey(RegRoot::HKCU, this->sub(fmt::format("T{}", t)),
                                       RegAccess::Write);
        if (k) {
          EXPECT_FALSE((*k)->SetDWord(fmt::format("v{}", i), static_cast<std::uint32_t>(i)));
        }
        auto shared = this->reg().OpenKey(RegRoot::HKCU, this->base(), RegAccess::Write);
        if (shared) {
          EXPECT_FALSE((*shared)->SetDWord(fmt::format("t{}-{}", t, i), 1));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  auto shared = this->open(this->base());
  ASSERT_TRUE(shared);
  for (int t = 0; t < kThreads; ++t) {
    auto k = this->open(this->sub(fmt::format("T{}", t)));
    ASSERT_TRUE(k);
    for (int i = 0; i < kValues; ++i) {
      EXPECT_EQ(k->GetDWord(fmt::format("v{}", i)).value_or(99), static_cast<std::uint32_t>(i));
      EXPECT_TRUE(shared->GetDWord(fmt::format("t{}-{}", t, i)).has_value());
    }
  }
}

}  // namespace
}  // namespace corvane::platform
