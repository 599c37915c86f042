#include "mitm/exchange.h"

#include <gtest/gtest.h>

namespace corvane::mitm {
namespace {

TEST(Headers, LookupIgnoresCaseAndReturnsFirstValue) {
  Headers h{{"Content-Type", "application/json"},
            {"accept", "text/html"},
            {"ACCEPT", "application/json"}};
  EXPECT_EQ(h.Get("content-type"), "application/json");
  EXPECT_EQ(h.Get("Accept"), "text/html");
  EXPECT_EQ(h.Values("accept"), (std::vector<std::string_view>{"text/html", "application/json"}));
  EXPECT_EQ(h.Get("X-Missing"), "");
  EXPECT_FALSE(h.Has("X-Missing"));

  h.Set("Accept", "*/*");
  EXPECT_EQ(h.Values("accept"), (std::vector<std::string_view>{"*/*"}));
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h.Fields()[0].first, "Content-Type");  // untouched fields keep their place

  h.Add("Accept", "text/plain");
  h.Del("ACCEPT");
  EXPECT_FALSE(h.Has("accept"));
  EXPECT_TRUE(h.Has("CONTENT-TYPE"));
}

TEST(URL, ParsesWhatHooksRead) {
  struct Case {
    std::string_view in;
    std::string host, hostname, port, path, query, requestURI;
  };
  const Case cases[] = {
      {"https://chatgpt.com:443/backend-api/conversation?x=1", "chatgpt.com:443", "chatgpt.com",
       "443", "/backend-api/conversation", "x=1", "/backend-api/conversation?x=1"},
      {"HTTP://Example.com", "Example.com", "Example.com", "", "", "", "/"},
      {"http://[::1]:8080/a%20b", "[::1]:8080", "::1", "8080", "/a b", "", "/a%20b"},
      {"https://user:pw@api.openai.com/v1/chat#frag", "api.openai.com", "api.openai.com", "",
       "/v1/chat", "", "/v1/chat"},
      // Not a port: the colon stays part of the host name, as Go's URL.Hostname keeps it.
      {"http://host:abc/x", "host:abc", "host:abc", "", "/x", "", "/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = ParseURL(c.in);
    ASSERT_TRUE(u) << u.error().message();
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->Hostname(), c.hostname);
    EXPECT_EQ(u->Port(), c.port);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->rawQuery, c.query);
    EXPECT_EQ(u->RequestURI(), c.requestURI);
  }
  EXPECT_EQ(ParseURL("http://h/a%2Fb")->RequestURI(), "/a%2Fb");  // raw form kept
  EXPECT_EQ(ParseURL("https://h:1/p?q")->scheme, "https");
  EXPECT_EQ(ParseURL("https://h:1/p?q")->String(), "https://h:1/p?q");
}

TEST(URL, RejectsMalformed) {
  for (std::string_view bad :
       {"chatgpt.com/x", "://h/", "https:///path", "https://h/%zz", "https://h/%4"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseURL(bad));
  }
}

}  // namespace
}  // namespace corvane::mitm
