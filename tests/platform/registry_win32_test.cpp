// What only the real Win32 registry shows: the 64-bit view, how our values look to other Win32
// readers, and values of types our writers never produce.
#include "platform/win32/registry_win32.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"
#include "test_paths.h"

namespace corvane::platform {
namespace {

using win32::UniqueKey;

class Win32RegistryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    static_cast<void>(reg_.DeleteKey(RegRoot::HKCU, path_));
    static_cast<void>(reg_.DeleteKey(RegRoot::HKLM, path_));
  }

  // Opens the key with the raw API, as another program would.
  static LONG rawOpen(HKEY root, const std::string& path, REGSAM sam, UniqueKey& key) {
    return ::RegOpenKeyExW(root, win32::Widen(path).value().c_str(), 0, sam, key.out());
  }

  Win32Registry reg_;
  std::string path_ = fmt::format("SOFTWARE\\CorvaneTest-{}", testing::RandomTag());
};

TEST_F(Win32RegistryTest, WritesInThe64BitView) {
  for (RegRoot root : {RegRoot::HKCU, RegRoot::HKLM}) {
    auto k = reg_.CreateKey(root, path_, RegAccess::ReadWrite);
    if (!k && root == RegRoot::HKLM && k.error().Is(ErrAccessDenied())) {
      GTEST_SKIP() << "HKLM not writable without administrator rights";
    }
    ASSERT_TRUE(k.has_value()) << k.error().message();
    ASSERT_FALSE((*k)->SetString("View", "64"));
    HKEY hroot = root == RegRoot::HKCU ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    UniqueKey raw;
    ASSERT_EQ(rawOpen(hroot, path_, KEY_READ | KEY_WOW64_64KEY, raw), ERROR_SUCCESS);
    wchar_t buf[16] = {};
    DWORD size = sizeof buf;
    DWORD type = 0;
    ASSERT_EQ(
        ::RegQueryValueExW(raw.get(), L"View", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, 3 * sizeof(wchar_t));  // "64" and its terminating NUL
    EXPECT_EQ(std::wstring(buf), L"64");
    if (root == RegRoot::HKLM) {
      // HKLM\SOFTWARE is split by view: the 32-bit view does not see the key.
      UniqueKey view32;
      EXPECT_EQ(rawOpen(hroot, path_, KEY_READ | KEY_WOW64_32KEY, view32), ERROR_FILE_NOT_FOUND);
    }
  }
}

TEST_F(Win32RegistryTest, ReadsValuesOfOtherTypesAsErrors) {
  auto k = reg_.CreateKey(RegRoot::HKCU, path_, RegAccess::ReadWrite);
  ASSERT_TRUE(k.has_value()) << k.error().message();
  UniqueKey raw;
  ASSERT_EQ(rawOpen(HKEY_CURRENT_USER, path_, KEY_ALL_ACCESS | KEY_WOW64_64KEY, raw),
            ERROR_SUCCESS);
  auto set = [&](const wchar_t* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(::RegSetValueExW(raw.get(), name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
  };
  const BYTE binary[] = {1, 2, 3, 4};
  const unsigned long long qword = 7;
  const wchar_t multi[] = L"a\0b\0";
  const wchar_t expand[] = L"%SystemRoot%\\x";
  const wchar_t unterminated[] = {L'a', L'b', L'c'};
  set(L"Binary", REG_BINARY, binary, sizeof binary);
  set(L"QWord", REG_QWORD, &qword, sizeof qword);
  set(L"Multi", REG_MULTI_SZ, multi, sizeof multi);
  set(L"Expand", REG_EXPAND_SZ, expand, sizeof expand);
  set(L"NoNul", REG_SZ, unterminated, sizeof unterminated);
  set(L"DWordLike", REG_BINARY, binary, sizeof binary);  // four bytes, but not a REG_DWORD

  for (const char* name : {"Binary", "QWord", "Multi"}) {
    EXPECT_TRUE((*k)->GetString(name).error().Is(ErrUnexpectedType())) << name;
    EXPECT_TRUE((*k)->GetDWord(name).error().Is(ErrUnexpectedType())) << name;
  }
  EXPECT_TRUE((*k)->GetDWord("DWordLike").error().Is(ErrUnexpectedType()));
  EXPECT_EQ((*k)->GetString("Expand").value_or(""), "%SystemRoot%\\x");  // not expanded
  EXPECT_EQ((*k)->GetString("NoNul").value_or(""), "abc");

  // A long text goes through the read with a second, larger buffer.
  std::string longText(100000, 'x');
  longText += "İ";
  ASSERT_FALSE((*k)->SetString("Long", longText));
  EXPECT_EQ((*k)->GetString("Long").value_or(""), longText);
}

TEST_F(Win32RegistryTest, ReadsTheMachineGuid) {
  auto k = reg_.OpenKey(RegRoot::HKLM, "SOFTWARE\\Microsoft\\Cryptography", RegAccess::Read);
  ASSERT_TRUE(k.has_value()) << k.error().message();
  auto guid = (*k)->GetString("MachineGuid");
  ASSERT_TRUE(guid.has_value()) << guid.error().message();
  EXPECT_EQ(guid->size(), 36u) << *guid;
}

}  // namespace
}  // namespace corvane::platform
