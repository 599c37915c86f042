// The console client against a fake console over real TLS on loopback: the request as the
// console sees it, byte for byte, and every way a call can fail with the text it fails with.
#include "cloud/client.h"

#include <gtest/gtest.h>

#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "net/http_client.h"
#include "net/test_pki.h"
#include "support/fake_console.h"

namespace corvane::cloud {
namespace {

using namespace std::chrono_literals;
using nettest::MakeTestPki;
using nettest::TestPki;
using testsupport::ConsoleReply;
using testsupport::FakeConsole;

class ConsoleClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new TestPki(MakeTestPki({"IP:127.0.0.1"}));
    otherPki_ = new TestPki(MakeTestPki({"IP:127.0.0.1"}));
  }
  static void TearDownTestSuite() {
    delete pki_;
    delete otherPki_;
    pki_ = otherPki_ = nullptr;
  }
  static std::unique_ptr<FakeConsole> console(const TestPki& pki = *pki_) {
    return std::make_unique<FakeConsole>(
        testsupport::TlsIdentity{.certChainPem = pki.serverCertPem, .keyPem = pki.serverKeyPem},
        pki.rootPem);
  }
  static ClientOptions trusting() { return {.trust = {.caPem = pki_->rootPem}}; }

  static TestPki* pki_;
  static TestPki* otherPki_;  // another root: its consoles are not trusted by trusting()
};
TestPki* ConsoleClient::pki_ = nullptr;
TestPki* ConsoleClient::otherPki_ = nullptr;

TEST_F(ConsoleClient, HeartbeatIsOnePostWithTheseHeadersAndExactlyThisBody) {
  const std::vector<Event> events = {
      {.TS = 1700000000,
       .Host = "chat.example.com",
       .Types = {"TCKN", "IBAN"},
       .Reasons = {"T.C. Kimlik No <bulundu> & \"gizli\"", "IBAN numarası\u2028"},
       .Risk = 0.85},
      {.TS = -1, .Host = "a<b>", .Types = {}, .Reasons = {}, .Risk = 1e-7},
  };
  struct Case {
    const char* name;
    std::string token;
    std::vector<Event> events;
    std::string wantAuthorization;
    std::string wantBody;
  } cases[] = {
      {"events and a token", "tok-1", events, "Bearer tok-1",
       R"({"protection":true,"app_version":"2.2","hostname":"pc-01","username":"DOMAIN\\bob",)"
       R"("events":[{"ts":1700000000,"host":"chat.example.com","types":["TCKN","IBAN"],)"
       R"("reasons":["T.C. Kimlik No \u003cbulundu\u003e \u0026 \"gizli\"","IBAN numarası\u2028"],)"
       R"("risk":0.85},{"ts":-1,"host":"a\u003cb\u003e","types":null,"reasons":null,"risk":1e-7}]})"},
      {"no events, no token",
       "",
       {},
       "",
       R"({"protection":true,"app_version":"2.2","hostname":"pc-01","username":"DOMAIN\\bob",)"
       R"("events":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = console();
    Client client(fake->baseURL(), trusting());
    auto reply = client.Heartbeat(c.token, true, "2.2", "pc-01", "DOMAIN\\bob", c.events);
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    EXPECT_TRUE(reply->Protection);  // the fake's default answer
    auto calls = fake->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "POST");
    EXPECT_EQ(calls[0].target, "/api/v1/heartbeat");
    EXPECT_EQ(calls[0].contentType, "application/json");
    EXPECT_EQ(calls[0].accept, "application/json");
    EXPECT_EQ(calls[0].authorization, c.wantAuthorization);
    EXPECT_EQ(calls[0].body, c.wantBody);
    EXPECT_TRUE(calls[0].validJSON);
  }
}

TEST_F(ConsoleClient, ReplyIsReadAsTheConsolesDecoderReadsIt) {
  struct Case {
    std::string body;
    std::optional<bool> wantProtection;  // nullopt: the reply is unreadable
    std::string wantError{};
  } cases[] = {
      {R"({"protection":false})", false},
      {R"({"protection":true,"policy":{"x":[1,2]},"protection_note":"y"})", true},
      {R"({"Protection":true})", true},  // member names match without regard to case
      {R"({"protection":true,"protection":false})", false},  // the last one counts
      {R"({"protection":null})", false},
      {"{}", false},
      {"null", false},  // the empty record
      {R"({"protection":"false"})", std::nullopt,
       "panel yanıtı okunamadı: yanıttaki protection bir mantıksal değer değil"},
      {R"({"protection":1})", std::nullopt,
       "panel yanıtı okunamadı: yanıttaki protection bir mantıksal değer değil"},
      {"[true]", std::nullopt, "panel yanıtı okunamadı: yanıt bir json nesnesi değil"},
      {"", std::nullopt, "panel yanıtı okunamadı: yanıt geçerli json değil"},
      {"<html>bakım</html>", std::nullopt, "panel yanıtı okunamadı: yanıt geçerli json değil"},
      {R"({"protection":true} x)", std::nullopt,
       "panel yanıtı okunamadı: yanıt geçerli json değil"},
  };
  auto fake = console();
  Client client(fake->baseURL(), trusting());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    fake->Script({.status = 200, .body = c.body});
    auto reply = client.Heartbeat("tok", true, "2.2", "h", "u", {});
    if (c.wantProtection) {
      ASSERT_TRUE(reply.has_value()) << reply.error().message();
      EXPECT_EQ(reply->Protection, *c.wantProtection);
    } else {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().message(), c.wantError);
    }
  }
}

// A port nothing listens on.
uint16_t closedPort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

TEST_F(ConsoleClient, EveryFailureGivesItsOwnText) {
  const std::string threeMiB(size_t{3} << 20, 'x');
  struct Case {
    const char* name;
    std::optional<ConsoleReply> reply;  // nullopt: no console answers at all
    bool untrusted = false;             // the console's certificate comes from another root
    std::chrono::milliseconds limit{10000};
    // The expected error: its exact text, or (when `cause` is set) "panele bağlanılamadı: POST
    // <url>: " followed by `cause`.
    std::string text{};
    std::string cause{};
    bool deviceToken = false;  // the fixed device-credential error, by identity
    bool timeout = false;      // the cause is the HTTP client's time limit, by identity
  } cases[] = {
      {.name = "unreachable", .reply = std::nullopt, .cause = "bağlantı reddedildi"},
      {.name = "untrusted certificate",
       .reply = ConsoleReply{},
       .untrusted = true,
       .cause = "sunucu sertifikası doğrulanamadı"},
      {.name = "slower than the limit",
       .reply = ConsoleReply{.delay = 3000ms},
       .limit = 300ms,
       .cause = "zaman aşımı",
       .timeout = true},
      {.name = "closed without an answer",
       .reply = ConsoleReply{.close = true},
       .cause = "bağlantı sunucu tarafından kapatıldı"},
      {.name = "201 is no success",
       .reply = ConsoleReply{.status = 201},
       .text = "panel hatası (HTTP 201)"},
      {.name = "401 invalid_token",
       .reply = ConsoleReply{.status = 401,
                             .body = R"({"error":"invalid_token","message":"token revoked"})"},
       .text = "cihaz kaydı geçersiz (panelden kaldırılmış olabilir)",
       .deviceToken = true},
      {.name = "invalid_token is matched exactly",
       .reply = ConsoleReply{.status = 401, .body = R"({"error":"INVALID_TOKEN"})"},
       .text = "panel hatası (HTTP 401)"},
      {.name = "500 with a message",
       .reply = ConsoleReply{.status = 500,
                             .body = R"({"error":"db","message":"Sunucu bakımda: 5 dk"})"},
       .text = "Sunucu bakımda: 5 dk"},
      {.name = "500 without a message",
       .reply = ConsoleReply{.status = 500, .body = R"({"error":"internal"})"},
       .text = "panel hatası (HTTP 500)"},
      {.name = "500 whose message is no text",
       .reply = ConsoleReply{.status = 500, .body = R"({"error":"x","message":42})"},
       .text = "panel hatası (HTTP 500)"},
      {.name = "502 that is not JSON",
       .reply = ConsoleReply{.status = 502, .body = "<html>Bad Gateway</html>"},
       .text = "panel hatası (HTTP 502)"},
      {.name = "200 that is not JSON",
       .reply = ConsoleReply{.status = 200, .body = "OK"},
       .text = "panel yanıtı okunamadı: yanıt geçerli json değil"},
      // Only the first 2 MiB are read; they end inside a string.
      {.name = "200 of 3 MiB",
       .reply = ConsoleReply{.status = 200,
                             .body = R"({"protection":true,"pad":")" + threeMiB + R"("})"},
       .text = "panel yanıtı okunamadı: yanıt geçerli json değil"},
      {.name = "503 of 3 MiB",
       .reply = ConsoleReply{.status = 503, .body = R"({"message":")" + threeMiB + R"("})"},
       .text = "panel hatası (HTTP 503)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<FakeConsole> fake;
    std::string base = "https://127.0.0.1:" + std::to_string(closedPort()) + "/api/v1";
    if (c.reply) {
      fake = console(c.untrusted ? *otherPki_ : *pki_);
      fake->Script(*c.reply);
      base = fake->baseURL();
    }
    ClientOptions options = trusting();
    options.limit = c.limit;
    Client client(base, options);
    const std::vector<Event> events = {
        {.TS = 1, .Host = "h", .Types = {}, .Reasons = {}, .Risk = 1}};
    auto reply = client.Heartbeat("tok", true, "2.2", "pc", "u", events);
    ASSERT_FALSE(reply.has_value());
    const Error& err = reply.error();
    EXPECT_EQ(err.Is(ErrDeviceToken()), c.deviceToken) << err.message();
    EXPECT_EQ(err.Is(net::ErrTimeout()), c.timeout) << err.message();
    if (c.cause.empty()) {
      EXPECT_EQ(err.message(), c.text);
    } else {
      const std::string prefix = "panele bağlanılamadı: POST " + base + "/heartbeat: ";
      EXPECT_TRUE(err.message().starts_with(prefix)) << err.message();
      EXPECT_NE(err.message().find(c.cause), std::string::npos) << err.message();
    }
    if (fake && c.untrusted) {
      EXPECT_TRUE(fake->calls().empty());  // nothing left the client
    }
  }
}

TEST_F(ConsoleClient, LongReplyIsCutAtTwoMiBNotRefused) {
  // A valid reply followed by 3 MiB of white space: the first 2 MiB are a complete record.
  auto fake = console();
  fake->Script({.body = R"({"protection":false})" + std::string(size_t{3} << 20, ' ')});
  Client client(fake->baseURL(), trusting());
  auto reply = client.Heartbeat("tok", true, "2.2", "pc", "u", {});
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_FALSE(reply->Protection);
  // The rest of that reply was never read, so its connection is not used again.
  reply = client.Heartbeat("tok", true, "2.2", "pc", "u", {});
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_TRUE(reply->Protection);
  EXPECT_EQ(fake->connectionsAccepted(), 2u);
}

TEST_F(ConsoleClient, HeartbeatsShareOneConnection) {
  auto fake = console();
  Client client(fake->baseURL(), trusting());
  for (int i = 0; i < 3; ++i) {
    auto reply = client.Heartbeat("tok", true, "2.2", "pc", "u", {});
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
  }
  EXPECT_TRUE(fake->WaitForCalls(3, 1s));
  EXPECT_EQ(fake->connectionsAccepted(), 1u);
}

}  // namespace
}  // namespace corvane::cloud
