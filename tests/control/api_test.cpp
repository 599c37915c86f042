// The control API's server and client against each other over loopback: sessions with an
// injected clock, every route's rules and refusals, the requests a web page could send, and
// clients that misbehave. The bound operations are small stand-ins over a real state file, so
// that logins and resets go through the real verifiers.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "common/codec.h"
#include "common/log.h"
#include "control/client.h"
#include "control/server.h"
#include "control/wire.h"
#include "net/http_client.h"
#include "platform/caller_identity.h"
#include "platform/memory_registry.h"
#include "platform/test_paths.h"
#include "secure/install_settings.h"
#include "secure/password.h"
#include "secure/recovery.h"
#include "store/store.h"
#include "support/recovery_key.h"
#include "support/test_http_server.h"
#include "support/wine.h"

namespace corvane::control {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::string_view kAdminPassword = "yönetici-parolası";
constexpr std::string_view kSuperPassword = "süper-parola";
constexpr std::string_view kSuperSalt = "0123456789abcde";  // 15 characters, used as bytes

// A manual clock for the sessions: tests move it instead of waiting 15 minutes.
class ManualClock {
 public:
  Sessions::Clock::time_point now() const {
    std::lock_guard lock(mu_);
    return now_;
  }
  void advance(std::chrono::seconds d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }

 private:
  mutable std::mutex mu_;
  Sessions::Clock::time_point now_ = Sessions::Clock::now();
};

// What the engine would bind, kept small: a protection switch, recorded settings, a recovery
// challenge renewed by every reset, and a list of events.
struct FakeService {
  std::mutex mu;
  bool protection = true;
  std::vector<std::string> calls;
  std::optional<store::Settings> applied;
  std::string challenge = "0f1e2d3c4b5a6978";
  Error stopError;
  EventsResponse events;
  std::vector<EventsViewer> viewers;  // who asked for events, in order
  int renewals = 0;
  store::Store* store = nullptr;
  std::atomic<int> statusThrows{0};  // how many status reads throw before they work again

  Handler handler() {
    return Handler{
        .StopProtection =
            [this] {
              std::lock_guard lock(mu);
              calls.push_back("stop");
              protection = false;
              return stopError;
            },
        .StartProtection =
            [this] {
              std::lock_guard lock(mu);
              calls.push_back("start");
              protection = true;
              return Error();
            },
        .Status =
            [this] {
              if (statusThrows > 0 && statusThrows-- > 0) {
                throw std::runtime_error("durum okunamadı");
              }
              std::lock_guard lock(mu);
              return StatusResponse{.running = true,
                                    .protection = protection,
                                    .settings = store::DefaultSettings(),
                                    .version = std::string(kVersion)};
            },
        .ApplySettings =
            [this](const store::Settings& s) {
              std::lock_guard lock(mu);
              applied = s;
              return Error();
            },
        .ResetAdminPassword =
            [this](std::string_view password) {
              auto hashed = secure::HashPassword(password);
              if (!hashed) return hashed.error();
              std::lock_guard lock(mu);
              ++renewals;
              challenge = fmt::format("{:016x}", 0xabc0 + renewals);
              store::State s = *store->Load().Record;
              s.AdminHash = hashed->Hash;
              s.AdminSalt = hashed->Salt;
              return store->Save(s);
            },
        .RecoveryChallenge =
            [this] {
              std::lock_guard lock(mu);
              return challenge;
            },
        .Events =
            [this](std::int64_t after, const EventsViewer& viewer) {
              std::lock_guard lock(mu);
              viewers.push_back(viewer);
              EventsResponse r{.Seq = events.Seq, .Events = {}};
              for (const BlockEvent& e : events.Events) {
                if (e.Seq > after) r.Events.push_back(e);
              }
              return r;
            },
    };
  }
};

struct Api {
  platform::testing::TempDir dir;
  std::unique_ptr<platform::Registry> reg = platform::NewMemoryRegistry();
  store::Store store{dir.path(), *reg};
  testsupport::RecoveryKey supportKey = testsupport::NewRecoveryKey();
  ManualClock clock;
  FakeService service;
  std::unique_ptr<Server> server;
  uint16_t port = 0;
  std::atomic<int> checks{0};  // password checks made: each reads the state first
  std::mutex callersMu;
  std::vector<platform::CallerIdentity> callers;  // who the server found calling, per check

  // `oneCaller`: every connection is this user's, instead of the user the system names.
  explicit Api(ServerOptions options = {}, std::optional<std::string> oneCaller = std::nullopt) {
    auto admin = secure::HashPassword(kAdminPassword);
    store::State s;
    s.InstallID = "0123456789abcdef";
    s.InstalledAt = 1700000000;
    s.AdminHash = admin->Hash;
    s.AdminSalt = admin->Salt;
    s.ProtectionEnabled = true;
    s.Settings = store::DefaultSettings();
    EXPECT_FALSE(store.Save(s));
    auto key = reg->CreateKey(platform::RegRoot::HKLM, secure::kInstallSettingsKey,
                              platform::RegAccess::ReadWrite);
    auto superHash = secure::DeriveKey(kSuperPassword, kSuperSalt, 32);
    EXPECT_FALSE((*key)->SetString(secure::kSuperHashValue, codec::HexEncode(*superHash)));
    EXPECT_FALSE((*key)->SetString(secure::kSuperSaltValue, kSuperSalt));
    EXPECT_FALSE((*key)->SetString(secure::kRecoveryPublicKeyValue, supportKey.publicHex));
    service.store = &store;

    options.port = 0;
    options.identifyCaller = [this, oneCaller](const platform::TcpConnection& ends) {
      platform::CallerIdentity caller =
          oneCaller ? platform::CallerIdentity{.pid = 0, .user = {.key = *oneCaller}}
                    : platform::IdentifyPeer(ends);
      std::lock_guard lock(callersMu);
      callers.push_back(caller);
      return caller;
    };
    server =
        std::make_unique<Server>(std::make_unique<Routes>(service.handler(),
                                                          Credentials{.loadState =
                                                                          [this] {
                                                                            ++checks;
                                                                            return store.Load();
                                                                          },
                                                                      .registry = reg.get()},
                                                          [this] { return clock.now(); }),
                                 options);
    server->Start();
    auto listening = server->WaitListening();
    EXPECT_TRUE(listening) << listening.error().message();
    port = listening ? *listening : 0;
  }

  Client client() const {
    return Client(ClientOptions{.port = port, .limit = 10s, .checkServer = nullptr});
  }
  std::string url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", port, path);
  }
  std::string code(std::string_view challenge) const {
    return testsupport::SignRecoveryMessage(supportKey, secure::RecoveryMessage(challenge));
  }
};

// What came back for raw bytes: everything read, and whether the server closed the connection
// (as opposed to our own time limit ending the wait).
struct RawResult {
  std::string text;
  bool closedByServer = false;
};

RawResult rawExchange(uint16_t port, std::string_view bytes, std::chrono::milliseconds limit = 5s) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  if (!bytes.empty()) asio::write(socket, asio::buffer(bytes));
  RawResult result;
  std::array<char, 4096> buf;
  asio::steady_timer timer(io, limit);
  timer.async_wait([&](boost::system::error_code ec) {
    if (!ec) socket.close();
  });
  std::function<void()> readMore = [&] {
    socket.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, size_t n) {
      result.text.append(buf.data(), n);
      if (ec) {
        result.closedByServer = ec != asio::error::operation_aborted;
        timer.cancel();
        return;
      }
      readMore();
    });
  };
  readMore();
  io.run();
  return result;
}

std::string bodyOf(const std::string& response) {
  const size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

TEST(ControlApi, SessionsLastFifteenMinutesFromLoginAndAreNeverExtended) {
  Api api;
  Client client = api.client();
  auto login = client.Login(kAdminPassword);
  ASSERT_TRUE(login) << login.error().message();
  EXPECT_FALSE(*login);  // an administrator login, not the super-user's
  EXPECT_TRUE(client.Authenticated());

  // Used every minute up to 14 minutes after login: it works, and the use extends nothing.
  for (int minute = 1; minute <= 14; ++minute) {
    api.clock.advance(60s);
    EXPECT_FALSE(client.StartProtection()) << "minute " << minute;
  }
  api.clock.advance(59s);
  EXPECT_FALSE(client.StopProtection());  // 14:59
  api.clock.advance(2s);                  // 15:01
  EXPECT_EQ(client.StartProtection().message(), "yetkisiz — önce giriş yapın");
  EXPECT_EQ(client.StartProtection().message(), "yetkisiz — önce giriş yapın");  // entry is gone
  EXPECT_TRUE(client.Authenticated());  // the client keeps its expired token

  // A new login gives a new session.
  ASSERT_TRUE(client.Login(kAdminPassword));
  EXPECT_FALSE(client.ApplySettings(store::Settings{}));
}

TEST(ControlApi, RoutesWithoutSessionGetTheExact401) {
  Api api;
  net::Client http;
  for (std::string_view path : {"/protection", "/settings"}) {
    auto res =
        http.Do({.method = "POST", .url = api.url(path), .body = R"({"action":"stop"})"}, 5s);
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->status, 401) << path;
    EXPECT_EQ(res->body, "{\"error\":\"yetkisiz\"}\n") << path;
    EXPECT_EQ(res->headers.Get("Content-Type"), "text/plain; charset=utf-8") << path;
  }
  auto forged = http.Do({.method = "POST",
                         .url = api.url("/protection"),
                         .headers = {{"X-Auth-Token", std::string(48, 'a')}},
                         .body = R"({"action":"stop"})"},
                        5s);
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 401);
  EXPECT_TRUE(api.service.calls.empty());  // no handler ran

  for (std::string_view path : {"/status", "/events", "/recovery"}) {
    auto res = http.Do({.url = api.url(path)}, 5s);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->headers.Get("Content-Type"), "application/json; charset=utf-8") << path;
  }
}

TEST(ControlApi, LoginAnswersEveryCase) {
  Api api;
  Client client = api.client();

  auto empty = client.Login("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "şifre gerekli");

  auto wrong = client.Login("yanlış");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "şifre hatalı");
  EXPECT_FALSE(client.Authenticated());

  // The administrator's reply carries no "super" member at all.
  net::Client http;
  auto raw = http.Do({.method = "POST",
                      .url = api.url("/auth"),
                      .body = fmt::format(R"({{"password":"{}"}})", kAdminPassword)},
                     5s);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->body.find("super"), std::string::npos) << raw->body;
  EXPECT_EQ(raw->body.size(), std::string_view(R"({"token":""})").size() + 48 + 1);

  // The super-user logs in even with a damaged administrator verifier, and is told so.
  store::State s = *api.store.Load().Record;
  s.AdminHash = "bozuk";
  ASSERT_FALSE(api.store.Save(s));
  auto super = client.Login(kSuperPassword);
  ASSERT_TRUE(super) << super.error().message();
  EXPECT_TRUE(*super);
  EXPECT_FALSE(client.StopProtection());
  EXPECT_FALSE(client.Login(kAdminPassword));

  // A state file that cannot be read at all.
  std::filesystem::remove(api.store.FilePath());
  auto unreadable = client.Login(kAdminPassword);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "kurulum durumu okunamadı");
}

TEST(ControlApi, ProtectionActionsAreExact) {
  Api api;
  Client client = api.client();
  ASSERT_TRUE(client.Login(kAdminPassword));
  net::Client http;
  const std::string token = [&] {
    auto r = http.Do({.method = "POST",
                      .url = api.url("/auth"),
                      .body = fmt::format(R"({{"password":"{}"}})", kAdminPassword)},
                     5s);
    return DecodeAuthResponse(r->body)->token;
  }();

  struct Case {
    std::string body;
    std::string reply;
  };
  const Case cases[] = {
      {R"({"action":"stop"})", "{\"ok\":true}\n"},
      {R"({"action":"start"})", "{\"ok\":true}\n"},
      {R"({"action":"Start"})", "{\"error\":\"geçersiz işlem\",\"ok\":false}\n"},
      {"", "{\"error\":\"geçersiz işlem\",\"ok\":false}\n"},
      {"not json", "{\"error\":\"geçersiz işlem\",\"ok\":false}\n"},
      {R"({"action":1})", "{\"error\":\"geçersiz işlem\",\"ok\":false}\n"},
  };
  for (const Case& c : cases) {
    auto res = http.Do({.method = "POST",
                        .url = api.url("/protection"),
                        .headers = {{"X-Auth-Token", token}},
                        .body = c.body},
                       5s);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, c.reply) << c.body;
  }
  EXPECT_EQ(api.service.calls, (std::vector<std::string>{"stop", "start"}));

  // A bound operation's failure reaches the caller as its message.
  api.service.stopError = errText("kayıt defteri yazılamadı");
  EXPECT_EQ(client.StopProtection().message(), "kayıt defteri yazılamadı");
}

TEST(ControlApi, SettingsAndEvents) {
  Api api;
  Client client = api.client();
  ASSERT_TRUE(client.Login(kAdminPassword));
  // Members missing from the body take their zero values.
  net::Client http;
  EXPECT_FALSE(client.ApplySettings(store::Settings{}));
  EXPECT_EQ(api.service.applied, store::Settings{});
  EXPECT_FALSE(client.ApplySettings(
      {.LLMEnabled = true, .LLMModel = "m", .LLMBaseURL = "u", .LLMTimeout = 5}));
  EXPECT_EQ(api.service.applied->LLMTimeout, 5);

  auto status = client.Status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->running);
  EXPECT_EQ(status->version, "2.2");

  // No events yet: null, not an empty list, and seq 0.
  auto none = http.Do({.url = api.url("/events")}, 5s);
  EXPECT_EQ(none->body, "{\"seq\":0,\"events\":null}\n");

  api.service.events.Seq = 3;
  for (std::int64_t i = 1; i <= 3; ++i) {
    api.service.events.Events.push_back({.Seq = i,
                                         .TS = 1700000000 + i,
                                         .Host = "chatgpt.com",
                                         .Reasons = {"IBAN"},
                                         .Popup = true});
  }
  auto all = client.Events(0);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->Seq, 3);
  EXPECT_EQ(all->Events.size(), 3u);
  auto newer = client.Events(1);
  ASSERT_TRUE(newer);
  EXPECT_EQ(newer->Events.front().Seq, 2);
  auto current = client.Events(3);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->Seq, 3);
  EXPECT_TRUE(current->Events.empty());
  auto raw = http.Do({.url = api.url("/events?after=3")}, 5s);
  EXPECT_EQ(raw->body, "{\"seq\":3,\"events\":null}\n");
  // A value that is no number counts as 0: every buffered event.
  auto garbage = http.Do({.url = api.url("/events?after=abc")}, 5s);
  EXPECT_EQ(DecodeEvents(garbage->body)->Events.size(), 3u);

  // Events are asked for the caller the connection table names (the same process here); an
  // administrator's session asks for everyone's.
  std::vector<EventsViewer> viewers;
  {
    std::lock_guard lock(api.service.mu);
    viewers = api.service.viewers;
  }
  ASSERT_FALSE(viewers.empty());
  EXPECT_FALSE(viewers.back().everyone);
#ifndef _WIN32
  EXPECT_EQ(viewers.back().user, fmt::format("uid:{}", geteuid()));
#endif
  auto login = http.Do({.method = "POST",
                        .url = api.url("/auth"),
                        .body = R"({"password":")" + std::string(kAdminPassword) + R"("})"},
                       10s);
  ASSERT_TRUE(login);
  const std::string token = DecodeAuthResponse(login->body)->token;
  ASSERT_FALSE(token.empty());
  ASSERT_TRUE(http.Do({.url = api.url("/events"), .headers = {{"X-Auth-Token", token}}}, 5s));
  auto expired = http.Do({.url = api.url("/events"), .headers = {{"X-Auth-Token", "bogus"}}}, 5s);
  ASSERT_TRUE(expired);
  std::lock_guard lock(api.service.mu);
  ASSERT_GE(api.service.viewers.size(), 2u);
  EXPECT_TRUE(api.service.viewers[api.service.viewers.size() - 2].everyone);
  EXPECT_FALSE(api.service.viewers.back().everyone) << "a token that is no session sees one user";
}

TEST(ControlApi, RecoveryCodeWorksOnce) {
  Api api;
  Client client = api.client();
  auto challenge = client.RecoveryChallenge();
  ASSERT_TRUE(challenge);
  EXPECT_EQ(*challenge, "0f1e2d3c4b5a6978");
  const std::string code = api.code(*challenge);

  // An empty new password is refused at once, without checking the code and without a pause.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Recover(code, "").message(), "eksik bilgi");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
  EXPECT_EQ(api.service.renewals, 0);

  EXPECT_EQ(client.Recover("AAAA", "yeni").message(), "kurtarma yanıt kodu geçersiz");
  ASSERT_FALSE(client.Recover(code, "yeni-parola"));
  EXPECT_EQ(api.service.renewals, 1);
  // The reset took: the new password logs in, and the same code is refused from now on.
  EXPECT_TRUE(client.Login("yeni-parola"));
  EXPECT_EQ(client.Recover(code, "üçüncü").message(), "kurtarma yanıt kodu geçersiz");
  EXPECT_NE(*client.RecoveryChallenge(), *challenge);
}

TEST(ControlApi, UnknownPathsGetTheStandard404) {
  Api api;
  net::Client http;
  for (std::string_view path : {"/status/", "/Status", "/", "/auth/x", "/events/", "/%zz"}) {
    auto res = http.Do({.url = api.url(path)}, 5s);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
    EXPECT_EQ(res->body, "404 page not found\n") << path;
  }
  // An escaped path names the same route.
  auto escaped = http.Do({.url = api.url("/st%61tus")}, 5s);
  EXPECT_EQ(escaped->status, 200);
}

TEST(ControlApi, ARouteThatThrowsIsAnswered500AndTheServerServesOn) {
  Api api;
  api.service.statusThrows = 2;
  log::LogCapture logs;
  net::Client http;
  // The same kept-alive connection carries both failures and the answer after them.
  for (int i = 0; i < 2; ++i) {
    auto res = http.Do({.url = api.url("/status")}, 5s);
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->headers.Get("Content-Type"), kJSONType);
    EXPECT_EQ(res->body, "{\"error\":\"istek işlenemedi: iç hata\"}\n");
  }
  auto ok = http.Do({.url = api.url("/status")}, 5s);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(http.IdleConnections(), 1u);
  const std::vector<std::string> expected(
      2, "[engine] UYARI: yönetim API'si isteği hata verdi: durum okunamadı");
  EXPECT_EQ(logs.Lines(), expected);
}

TEST(ControlApi, RequestsAWebPageCouldSendAreRefused) {
  Api api;
  struct Case {
    std::string headers;
    bool refused;
  };
  const std::string port = std::to_string(api.port);
  const Case cases[] = {
      {"Host: 127.0.0.1:" + port + "\r\n", false},
      {"Host: localhost:" + port + "\r\n", false},
      {"Host: LocalHost:" + port + "\r\n", false},
      {"Host: evil.example:" + port + "\r\n", true},  // a rebinding page's own name
      {"Host: 127.0.0.1\r\n", true},
      {"Host: 127.0.0.1:1" + port + "\r\n", true},
      {"", true},
      {"Host: 127.0.0.1:" + port + "\r\nHost: evil.example\r\n", true},
      {"Host: 127.0.0.1:" + port + "\r\nOrigin: https://evil.example\r\n", true},
      {"Host: 127.0.0.1:" + port + "\r\nOrigin: null\r\n", true},
  };
  for (const Case& c : cases) {
    RawResult r =
        rawExchange(api.port, "GET /events HTTP/1.1\r\n" + c.headers + "Connection: close\r\n\r\n");
    if (c.refused) {
      EXPECT_TRUE(r.text.starts_with("HTTP/1.1 403")) << c.headers << r.text;
      EXPECT_NE(bodyOf(r.text).find("\"error\""), std::string::npos) << r.text;
      EXPECT_EQ(bodyOf(r.text).find("seq"), std::string::npos) << r.text;
    } else {
      EXPECT_TRUE(r.text.starts_with("HTTP/1.1 200")) << c.headers << r.text;
    }
  }
  // A cross-site login attempt never reaches the password check.
  RawResult post =
      rawExchange(api.port, "POST /auth HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                "\r\nOrigin: https://evil.example\r\nContent-Type: text/plain\r\n"
                                "Content-Length: 23\r\n\r\n{\"password\":\"yanlış\"}");
  EXPECT_TRUE(post.text.starts_with("HTTP/1.1 403")) << post.text;
}

TEST(ControlApi, MisbehavingClientsAreCutCleanly) {
  Api api(ServerOptions{.headerTimeout = 300ms, .idleTimeout = 2s});
  const std::string host = "Host: 127.0.0.1:" + std::to_string(api.port) + "\r\n";

  // A client that says nothing, and one whose header never ends: closed at the header limit.
  for (std::string_view start :
       {std::string_view(), std::string_view("GET /status HTTP/1.1\r\n")}) {
    RawResult r = rawExchange(api.port, start, 5s);
    EXPECT_TRUE(r.closedByServer) << start;
    EXPECT_TRUE(r.text.empty()) << r.text;
  }

  // A body over 1 MiB is not read: the login answers as for a body that does not decode, and
  // the connection ends after the answer.
  RawResult huge = rawExchange(api.port, "POST /auth HTTP/1.1\r\n" + host +
                                             "Content-Length: 2097152\r\n\r\n{\"password\":" +
                                             std::string(2097152 - 12, 'x'));
  EXPECT_TRUE(huge.closedByServer);
  EXPECT_TRUE(huge.text.starts_with("HTTP/1.1 200")) << huge.text;
  EXPECT_EQ(bodyOf(huge.text), "{\"error\":\"şifre gerekli\"}\n");

  std::string chunked = "POST /auth HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 17; ++i) chunked += "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  chunked += "0\r\n\r\n";
  RawResult longChunked = rawExchange(api.port, chunked);
  EXPECT_TRUE(longChunked.closedByServer);
  EXPECT_EQ(bodyOf(longChunked.text), "{\"error\":\"şifre gerekli\"}\n");

  // Garbage instead of HTTP gets 400 and a close; "Expect: 100-continue" is honoured.
  RawResult garbage = rawExchange(api.port, "\x16\x03\x01 hello\r\n\r\n");
  EXPECT_TRUE(garbage.text.starts_with("HTTP/1.1 400")) << garbage.text;
  RawResult expect = rawExchange(api.port, "POST /auth HTTP/1.1\r\n" + host +
                                               "Expect: 100-continue\r\nConnection: close\r\n"
                                               "Content-Length: 2\r\n\r\n{}");
  EXPECT_TRUE(expect.text.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200")) << expect.text;

  // Two requests on one connection both get answers (keep-alive).
  RawResult twice =
      rawExchange(api.port, "GET /status HTTP/1.1\r\n" + host + "\r\n" +
                                "GET /events HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  EXPECT_NE(twice.text.find("\"running\":true"), std::string::npos);
  EXPECT_NE(twice.text.find("\"seq\":0"), std::string::npos);
}

// Wrong logins of one user, 30 at a time: one check runs at a time and the attempts that come
// meanwhile are refused at once; after the fifth failure every attempt is refused without a check
// (the clock stands still, so the wait never ends on its own). /status answers all along. The
// user is fixed here: Wine names the owner of some connections and not of others, which would
// split one user's attempts over two buckets (the next test asks the system for real).
TEST(ControlApi, WrongLoginsAreThrottledAndStatusIsNeverHeldUp) {
  Api api(ServerOptions{.routeThreads = 1, .passwordThreads = 1}, "S-1-5-21-1-2-3-1001");
  const std::string kThrottled = "çok fazla deneme — 1 saniye sonra yeniden deneyin";
  auto parallelLogins = [&](std::string_view password) {
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<std::future<Result<bool>>> logins;
    for (int i = 0; i < 30; ++i) {
      clients.push_back(std::make_unique<Client>(
          ClientOptions{.port = api.port, .limit = 30s, .checkServer = nullptr}));
      logins.push_back(std::async(
          std::launch::async, [c = clients.back().get(), password] { return c->Login(password); }));
    }
    std::vector<std::string> errors;
    for (auto& l : logins) {
      Result<bool> r = l.get();
      errors.push_back(r ? std::string("giriş yapıldı") : r.error().message());
    }
    return errors;
  };

  std::atomic<bool> done{false};
  std::atomic<int> statusAnswers{0}, statusFailures{0};
  std::thread statusLoop([&] {
    Client status = api.client();
    while (!done) {
      if (status.Status()) {
        ++statusAnswers;
      } else {
        ++statusFailures;
      }
    }
  });

  const std::vector<std::string> first = parallelLogins("yanlış");
  const auto checked = std::count(first.begin(), first.end(), "şifre hatalı");
  EXPECT_EQ(std::count(first.begin(), first.end(), kThrottled), 30 - checked);
  EXPECT_GE(checked, 1);
  EXPECT_LE(checked, 5);
  EXPECT_EQ(api.checks, checked);

  // One at a time up to the fifth failure.
  Client one = api.client();
  while (api.checks < 5) {
    auto r = one.Login("yanlış");
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().message(), "şifre hatalı");
  }
  const std::vector<std::string> second = parallelLogins("yanlış");
  EXPECT_EQ(second, std::vector<std::string>(30, kThrottled));
  auto right = one.Login(kAdminPassword);  // the right password waits like any other
  ASSERT_FALSE(right);
  EXPECT_EQ(right.error().message(), kThrottled);
  EXPECT_EQ(api.checks, 5);

  done = true;
  statusLoop.join();
  EXPECT_GT(statusAnswers, 0);
  EXPECT_EQ(statusFailures, 0);

  // The refusal as sent: 429, Retry-After, the login reply's shape.
  net::Client http;
  auto raw =
      http.Do({.method = "POST", .url = api.url("/auth"), .body = R"({"password":"x"})"}, 5s);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->status, 429);
  EXPECT_EQ(raw->headers.Get("Retry-After"), "1");
  EXPECT_EQ(raw->body, "{\"error\":\"" + kThrottled + "\"}\n");

  // Once the wait is over the right password logs in, and that ends the waits.
  api.clock.advance(1s);
  ASSERT_TRUE(one.Login(kAdminPassword));
  EXPECT_EQ(one.Login("yanlış").error().message(), "şifre hatalı");
}

// The server asks the system who is at the other end of a login's connection: this very process.
TEST(ControlApi, TheCallerIsTheUserAtTheOtherEnd) {
  Api api;
  Client client = api.client();
  EXPECT_EQ(client.Login("yanlış").error().message(), "şifre hatalı");
  std::lock_guard lock(api.callersMu);
  ASSERT_EQ(api.callers.size(), 1u);
  const platform::CallerIdentity& caller = api.callers.front();
#ifndef _WIN32
  EXPECT_EQ(caller.user, platform::UserOfUid(geteuid()));
#else
  if (testsupport::RunningUnderWine() && !caller.known()) {
    GTEST_SKIP() << "Wine named no owner for this connection";
  }
  EXPECT_EQ(caller.pid, GetCurrentProcessId());
  EXPECT_EQ(caller.user, *platform::UserOfProcess(GetCurrentProcessId()));
#endif
}

// Every connection the client makes is checked before anything goes out on it, with the
// connection's own endpoints: a refused listener gets no request at all, status queries included,
// and a kept-alive connection is checked once.
TEST(ControlClient, EveryConnectionIsCheckedBeforeAnythingIsSent) {
  testsupport::TestHttpServer server([](const testsupport::ReceivedRequest&) {
    return testsupport::Reply{.body = R"({"token":"t"})"};
  });
  std::mutex mu;
  std::vector<platform::TcpConnection> seen;
  std::vector<std::optional<std::uint32_t>> peerUsers;
  bool allow = false;
  Client client(ClientOptions{
      .port = server.port(), .limit = 5s, .checkServer = [&](const platform::TcpConnection& ours) {
        std::lock_guard lock(mu);
        seen.push_back(ours);
        auto row = platform::PeerRow(ours);
        peerUsers.push_back(row ? row->uid : std::nullopt);
        return allow ? Error() : errText("başka bir program");
      }});
  const auto refused = [](const Error& e) { return e.message().ends_with(": başka bir program"); };
  EXPECT_TRUE(refused(client.Status().error()));
  EXPECT_TRUE(refused(client.Events(0).error()));
  EXPECT_TRUE(refused(client.RecoveryChallenge().error()));
  EXPECT_TRUE(refused(client.Login(kAdminPassword).error()));
  EXPECT_TRUE(refused(client.Recover("kod", "yeni")));
  EXPECT_TRUE(refused(client.StopProtection()));
  EXPECT_FALSE(client.Ping());
  EXPECT_TRUE(server.requests().empty());  // nothing was sent
  EXPECT_FALSE(client.Authenticated());
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(seen.size(), 7u);
    const platform::TcpEndpoint listener =
        *platform::ParseTcpEndpoint(fmt::format("127.0.0.1:{}", server.port()));
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].remote, listener);
      EXPECT_EQ(seen[i].local.address, listener.address);
      EXPECT_NE(seen[i].local.port, 0);
#ifndef _WIN32
      // The listener's end of the connection just made, found in the kernel's table.
      EXPECT_EQ(peerUsers[i], std::optional<std::uint32_t>(geteuid()));
#endif
    }
    allow = true;
    seen.clear();
  }
  ASSERT_TRUE(client.Login(kAdminPassword));
  EXPECT_TRUE(client.Status());
  EXPECT_TRUE(client.RecoveryChallenge());
  EXPECT_EQ(server.requests().size(), 3u);
  std::lock_guard lock(mu);
  EXPECT_EQ(seen.size(), 1u);
}

TEST(ControlClient, ServiceGoneMeansConnectionErrorsAndTheTokenStays) {
  auto api = std::make_unique<Api>();
  Client client = api->client();
  ASSERT_TRUE(client.Login(kAdminPassword));
  api.reset();  // the service ends
  EXPECT_FALSE(client.Status());
  EXPECT_FALSE(client.Events(0));
  EXPECT_TRUE(client.StopProtection());
  EXPECT_FALSE(client.RecoveryChallenge());
  EXPECT_FALSE(client.Ping());
  EXPECT_TRUE(client.Authenticated());
}

#ifdef _WIN32
// The product's check, for real: a listener of this test process is not the running service, so
// not even a status query reaches it. Under Wine the connection table may name process 0, which
// is refused as well.
TEST(ControlClient, OnlyTheRunningServicePassesTheRealCheck) {
  testsupport::TestHttpServer server([](const testsupport::ReceivedRequest&) {
    return testsupport::Reply{.body = R"({"running":true})"};
  });
  Client client(ClientOptions{.port = server.port(), .limit = 5s});
  auto status = client.Status();
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message().find("adresindeki program Corvane servisi değil"),
            std::string::npos)
      << status.error().message();
  EXPECT_TRUE(server.requests().empty());
}
#endif

}  // namespace
}  // namespace corvane::control
