#include "mitm/leaf_host.h"

#include <gtest/gtest.h>

namespace corvane::mitm {
namespace {

TEST(LeafHost, CanonicalForms) {
  struct Case {
    std::string in;
    std::string name;
    std::vector<unsigned char> ip;
  };
  const std::string label63(63, 'a');
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  const std::vector<Case> cases = {
      {"api.openai.com", "api.openai.com", {}},
      {"API.OpenAI.Com", "api.openai.com", {}},
      {"chat.example.com.", "chat.example.com", {}},  // fully qualified
      {"localhost", "localhost", {}},
      {"_service.x-y.example", "_service.x-y.example", {}},
      {"xn--bcher-kva.example", "xn--bcher-kva.example", {}},
      {label63 + ".com", label63 + ".com", {}},
      {name253, name253, {}},
      {"127.0.0.1", "127.0.0.1", {127, 0, 0, 1}},
      {"0.0.0.0", "0.0.0.0", {0, 0, 0, 0}},
      {"255.255.255.255", "255.255.255.255", {255, 255, 255, 255}},
      {"::1", "::1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"[::1]", "::1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"0:0:0:0:0:0:0:1", "::1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"::", "::", std::vector<unsigned char>(16, 0)},
      {"2001:DB8:0:0:1:0:0:1",
       "2001:db8::1:0:0:1",
       {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}},
      {"2001:db8:0:1:1:1:1:1",
       "2001:db8:0:1:1:1:1:1",
       {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}},
      {"::ffff:192.0.2.1",
       "::ffff:c000:201",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1}},
      {"fe80::", "fe80::", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto host = NormalizeLeafHost(c.in);
    ASSERT_TRUE(host.has_value()) << host.error().message();
    EXPECT_EQ(host->name, c.name);
    EXPECT_EQ(host->ip, c.ip);
    // The canonical form is a fixed point.
    auto again = NormalizeLeafHost(host->name);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->name, host->name);
    EXPECT_EQ(again->ip, host->ip);
  }
}

TEST(LeafHost, InvalidNamesAreRefused) {
  const std::string label64(64, 'a');
  const std::string name254 = std::string(63, 'a') + "." + std::string(63, 'a') + "." +
                              std::string(63, 'a') + "." + std::string(62, 'b');
  const std::vector<std::string> cases = {
      "",
      ".",
      " ",
      "exa mple.com",
      "example.com ",
      "exa\tmple.com",
      std::string("exa\0mple.com", 12),
      "example.com\r\nX-Injected: 1",
      "*.example.com",
      "a.*.example.com",
      "foo*.example.com",
      "*",
      "a..b",
      ".example.com",
      "example.com..",
      label64 + ".com",
      name254,
      std::string(600, 'a'),
      "b\xc3\xbc"
      "cher.example",  // IDNs arrive as xn-- labels
      "user@example.com",
      "example.com/path",
      "example.com:443",
      "1.2.3.4:443",
      "256.1.1.1",
      "127.1",
      "01.2.3.4",
      "1.2.3.4.",
      "0x7f.0.0.1",
      "1.2.3.4.5:1",
      "[::1",
      "[127.0.0.1]",
      "[]",
      "::1%eth0",
      "fe80::1%25eth0",
      ":::",
      "1::2::3",
      "1:2:3:4:5:6:7:8:9",
      "1:2:3:4:5:6:7",
      "12345::",
      "::g",
      ":1::",
      "1:2:3:4:5:6:7::8",
      "::1.2.3",
      "::01.2.3.4",
      "1.2.3.4::",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    auto host = NormalizeLeafHost(c);
    ASSERT_FALSE(host.has_value()) << host->name;
    EXPECT_TRUE(host.error().message().starts_with("geçersiz ")) << host.error().message();
  }
}

}  // namespace
}  // namespace corvane::mitm
