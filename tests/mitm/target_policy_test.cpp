// Which addresses the proxy refuses to relay to, at the edges of every range, in each IPv6 form
// that carries an IPv4 address; and who may pass anyway.
#include "mitm/target_policy.h"

#include <gtest/gtest.h>

namespace corvane::mitm {
namespace {

namespace ip = boost::asio::ip;

TEST(IsForbiddenTarget, RangesAndTheirEdges) {
  const std::pair<std::string_view, bool> cases[] = {
      // IPv4
      {"0.0.0.0", true},
      {"0.255.255.255", true},
      {"1.0.0.0", false},
      {"127.0.0.1", true},
      {"127.255.255.255", true},
      {"126.255.255.255", false},
      {"128.0.0.0", false},
      {"10.0.0.0", true},
      {"10.255.255.255", true},
      {"9.255.255.255", false},
      {"11.0.0.0", false},
      {"172.16.0.0", true},
      {"172.31.255.255", true},
      {"172.15.255.255", false},
      {"172.32.0.0", false},
      {"192.168.0.0", true},
      {"192.168.255.255", true},
      {"192.167.255.255", false},
      {"192.169.0.0", false},
      {"169.254.0.0", true},
      {"169.254.255.255", true},
      {"169.253.255.255", false},
      {"169.255.0.0", false},
      {"8.8.8.8", false},
      {"100.64.0.1", false},
      // IPv6
      {"::", true},
      {"::1", true},
      {"::2", true},  // IPv4-compatible 0.0.0.2: inside ::/104 with :: and ::1
      {"fe80::", true},
      {"febf:ffff::1", true},
      {"fe7f:ffff::1", false},
      {"fec0::1", true},  // old site-local
      {"fc00::", true},
      {"fdff:ffff::1", true},
      {"fbff:ffff::1", false},
      {"fe00::1", false},
      {"2001:db8::1", false},
      {"2606:4700::1111", false},
      // IPv4 inside IPv6
      {"::ffff:127.0.0.1", true},
      {"::ffff:10.1.2.3", true},
      {"::ffff:192.168.1.1", true},
      {"::ffff:0.0.0.0", true},
      {"::ffff:169.254.1.1", true},
      {"::ffff:8.8.8.8", false},
      {"::127.0.0.1", true},  // IPv4-compatible
      {"::8.8.8.8", false},
      {"64:ff9b::7f00:1", true},  // NAT64 of 127.0.0.1
      {"64:ff9b::808:808", false},
      {"::fffe:7f00:1", false},  // not a mapped prefix
  };
  for (const auto& [text, forbidden] : cases) {
    EXPECT_EQ(IsForbiddenTarget(ip::make_address(std::string(text))), forbidden) << text;
  }
}

TEST(IsForbiddenTarget, WhoMayConnectAnyway) {
  const ip::address loopback = ip::make_address("127.0.0.1");
  const ip::address outside = ip::make_address("8.8.8.8");
  struct Case {
    const char* name;
    ip::address address;
    bool literal, catalogue, testAll;
    bool want;
  };
  const Case cases[] = {
      {"an outside address", outside, true, false, false, true},
      {"a name resolving outside", outside, false, false, false, true},
      {"a literal inside", loopback, true, false, false, false},
      {"a name resolving inside", loopback, false, false, false, false},
      {"a catalogue name resolving inside", loopback, false, true, false, true},
      {"a literal is never a catalogue host", loopback, true, true, false, false},
      {"a test allowing every target", loopback, true, false, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MayConnect(c.address, c.literal, c.catalogue, c.testAll), c.want) << c.name;
  }
  EXPECT_TRUE(IpLiteral("::ffff:127.0.0.1"));
  EXPECT_TRUE(IpLiteral("10.0.0.1"));
  EXPECT_EQ(*IpLiteral("::ffff:127.0.0.1"), ip::make_address("::ffff:127.0.0.1"));
  // Not strict forms: names to the resolver, judged on what it resolves to, on every system.
  EXPECT_FALSE(IpLiteral("127.1"));
  EXPECT_FALSE(IpLiteral("0177.0.0.1"));
  EXPECT_FALSE(IpLiteral("localhost"));
  EXPECT_FALSE(IpLiteral("chatgpt.com"));
}

}  // namespace
}  // namespace corvane::mitm
