#include "net/url.h"

#include <gtest/gtest.h>

namespace corvane::net {
namespace {

struct GoodCase {
  const char* text;
  const char* scheme;
  const char* host;
  uint16_t port;
  const char* target;
  const char* hostHeader;
};

TEST(ParseUrl, AcceptsHttpAndHttpsUrls) {
  const GoodCase cases[] = {
      {"http://127.0.0.1:11434", "http", "127.0.0.1", 11434, "/", "127.0.0.1:11434"},
      {"http://localhost:11434/api/tags", "http", "localhost", 11434, "/api/tags",
       "localhost:11434"},
      {"HTTPS://Console.Example.COM/api/v1/heartbeat?x=1&y=2#frag", "https", "console.example.com",
       443, "/api/v1/heartbeat?x=1&y=2", "console.example.com"},
      {"http://example.com?q=1", "http", "example.com", 80, "/?q=1", "example.com"},
      {"http://example.com:80/", "http", "example.com", 80, "/", "example.com"},
      {"https://example.com:8443", "https", "example.com", 8443, "/", "example.com:8443"},
      {"http://example.com:/x", "http", "example.com", 80, "/x", "example.com"},
      {"http://[::1]:8080/p", "http", "::1", 8080, "/p", "[::1]:8080"},
      {"https://[::1]/", "https", "::1", 443, "/", "[::1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = ParseUrl(c.text);
    ASSERT_TRUE(url.has_value()) << url.error().message();
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->target, c.target);
    EXPECT_EQ(url->hostHeader(), c.hostHeader);
  }
}

TEST(ParseUrl, RejectsWhatCannotBeRequested) {
  const char* cases[] = {
      "",
      "127.0.0.1:11434",
      "ftp://example.com/",
      "://example.com",
      "http://",
      "http:///path",
      "http://:80/",
      "http://example.com:0/",
      "http://example.com:65536/",
      "http://example.com:abc/",
      "http://example.com:-1/",
      "http://user:pw@example.com/",
      "http://exa mple.com/",
      "http://example.com/a b",
      "http://example.com/\r\nX: y",
      "http://[::1/",
      "http://[zz]/",
      "http://[::1]x/",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto url = ParseUrl(text);
    ASSERT_FALSE(url.has_value());
    EXPECT_TRUE(url.error().message().starts_with("geçersiz url ")) << url.error().message();
  }
}

}  // namespace
}  // namespace corvane::net
