// The engine's two remote doors with its real operations behind them: the control API driven by
// the real client, and the heartbeat to a fake management console over real TLS.
#include <gtest/gtest.h>

#include "analyzer/finding.h"
#include "common/log.h"
#include "control/client.h"
#include "control/wire.h"
#include "engine/engine.h"
#include "engine_fixture.h"
#include "net/http_client.h"
#include "net/test_pki.h"
#include "secure/install_settings.h"
#include "secure/password.h"
#include "support/fake_console.h"

namespace corvane::engine {
namespace {

using namespace testing;
using testsupport::ConsoleReply;
using testsupport::FakeConsole;

analyzer::AnalysisResult blocked(std::string type, std::string description) {
  analyzer::AnalysisResult r;
  r.IsBlocked = true;
  r.RiskScore = 0.9;
  analyzer::Finding f;
  f.Type = std::move(type);
  f.Description = std::move(description);
  f.Source = "regex";
  r.Findings.push_back(std::move(f));
  return r;
}

control::Client controlClient(const Engine& e) {
  return control::Client(
      control::ClientOptions{.port = e.controlPort(), .limit = 10s, .checkServer = nullptr});
}

// The user key every control connection of the test is taken for: the connection table names no
// one under Wine, and two users cannot be made here anyway.
constexpr std::string_view kTrayUser = "S-1-5-21-1000-2000-3000-1001";

TEST(EngineControl, TheTrayDrivesTheRealEngine) {
  Fixture f;
  f.opt.identifyCaller = [](const platform::TcpConnection&) {
    return platform::CallerIdentity{.pid = 42, .user = {.key = std::string(kTrayUser)}};
  };
  Engine e(f.opt);
  ASSERT_FALSE(e.Start());
  ASSERT_TRUE(eventually([&] { return e.controlPort() != 0; }));
  ASSERT_TRUE(eventually([&] { return chromePacURL(*f.reg) == f.pacURL(); }));
  control::Client client = controlClient(e);

  auto status = client.Status();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(status->running);
  EXPECT_TRUE(status->protection);
  EXPECT_EQ(status->version, "2.2");

  // The first state has no administrator password yet: nothing logs in until one is set.
  EXPECT_EQ(client.Login("parola").error().message(), "şifre hatalı");
  ASSERT_FALSE(e.resetAdminPassword("Yönetici-1"));
  auto login = client.Login("Yönetici-1");
  ASSERT_TRUE(login) << login.error().message();

  // Protection off through the API: the switch, the policies and the state file all follow.
  ASSERT_FALSE(client.StopProtection());
  EXPECT_FALSE(e.active());
  EXPECT_EQ(chromePacURL(*f.reg), "");
  EXPECT_FALSE(f.stateStore().Load().Record->ProtectionEnabled);
  ASSERT_FALSE(client.StartProtection());
  EXPECT_TRUE(f.stateStore().Load().Record->ProtectionEnabled);
  EXPECT_EQ(chromePacURL(*f.reg), f.pacURL());

  store::Settings s = store::DefaultSettings();
  s.LLMEnabled = false;
  ASSERT_FALSE(client.ApplySettings(s));
  EXPECT_FALSE(client.Status()->settings.LLMEnabled);

  // Blocks reach their own user's tray by sequence number; another user's block, or one whose
  // user is unknown, does not, and does not even move the number.
  e.onBlock("chatgpt.com", blocked("iban", "IBAN"), kTrayUser);
  e.onBlock("claude.ai", blocked("email", "E-posta Adresi"), "S-1-5-21-1000-2000-3000-1002");
  e.onBlock("gemini.google.com", blocked("email", "E-posta Adresi"), "");
  e.onBlock("chatgpt.com", blocked("tc_kimlik_no", "TC Kimlik No"), kTrayUser);
  auto events = client.Events(0);
  ASSERT_TRUE(events);
  EXPECT_EQ(events->Seq, 4);
  ASSERT_EQ(events->Events.size(), 2u);
  EXPECT_EQ(events->Events[0].Seq, 1);
  EXPECT_EQ(events->Events[1].Reasons, std::vector<std::string>{"TC Kimlik No"});
  EXPECT_TRUE(client.Events(4)->Events.empty());
  e.onBlock("claude.ai", blocked("email", "E-posta Adresi"), "S-1-5-21-1000-2000-3000-1002");
  EXPECT_EQ(client.Events(4)->Seq, 4);
  // The administrator's session sees every user's blocks.
  net::Client http;
  const std::string base = fmt::format("http://127.0.0.1:{}", e.controlPort());
  auto session = http.Do(
      {.method = "POST", .url = base + "/auth", .body = R"({"password":"Yönetici-1"})"}, 10s);
  ASSERT_TRUE(session);
  const std::string token = control::DecodeAuthResponse(session->body)->token;
  ASSERT_FALSE(token.empty());
  auto all = http.Do({.url = base + "/events", .headers = {{"X-Auth-Token", token}}}, 5s);
  ASSERT_TRUE(all);
  auto everyone = control::DecodeEvents(all->body);
  ASSERT_TRUE(everyone);
  EXPECT_EQ(everyone->Seq, 5);
  EXPECT_EQ(everyone->Events.size(), 5u);

  // The API outlives Stop and ends with the engine.
  e.Stop();
  EXPECT_TRUE(client.Ping());
}

// An engine whose installation names the fake console, trusting its test root.
struct ConsoleFixture {
  nettest::TestPki pki = nettest::MakeTestPki({"IP:127.0.0.1"});
  FakeConsole console{
      testsupport::TlsIdentity{.certChainPem = pki.serverCertPem, .keyPem = pki.serverKeyPem},
      pki.rootPem};
  Fixture f;

  explicit ConsoleFixture(std::string_view deviceToken) {
    auto key = f.reg->CreateKey(platform::RegRoot::HKLM, secure::kInstallSettingsKey,
                                platform::RegAccess::ReadWrite);
    EXPECT_FALSE((*key)->SetString(secure::kConsoleURLValue, console.baseURL()));
    f.opt.consoleTrust.caPem = pki.rootPem;
    if (!deviceToken.empty()) storeDeviceToken(deviceToken);
  }
  // What the provisioning step does: the token goes into the state.
  void storeDeviceToken(std::string_view token) {
    store::Store st = f.stateStore();
    store::LoadResult loaded = st.Load();
    store::State s = loaded.Record ? *loaded.Record : store::State{};
    if (!loaded.Record) {
      s.InstallID = "0123456789abcdef";
      s.ProtectionEnabled = true;
      s.Settings = store::DefaultSettings();
    }
    s.DeviceToken = std::string(token);
    ASSERT_FALSE(st.Save(s));
  }
  store::State state() { return *f.stateStore().Load().Record; }
};

size_t count(const log::LogCapture& logs, std::string_view needle) {
  size_t n = 0;
  for (const std::string& line : logs.Lines()) n += line.find(needle) != std::string::npos;
  return n;
}

TEST(EngineCloud, WithoutDeviceTokenNothingIsSent) {
  ConsoleFixture c("");
  Engine e(c.f.opt);
  ASSERT_FALSE(e.Start());
  e.onBlock("chatgpt.com", blocked("iban", "IBAN"));
  for (int i = 0; i < 3; ++i) e.cloudSync();
  e.Stop();
  EXPECT_EQ(c.console.connectionsAccepted(), 0u);
}

TEST(EngineCloud, QueuedEventsSurviveTenFailedMinutesAndArriveOldestFirst) {
  ConsoleFixture c("cihaz-1");
  log::LogCapture logs;
  Engine e(c.f.opt);
  ASSERT_FALSE(e.Start());
  ASSERT_TRUE(c.console.WaitForCalls(1, 10s));  // the sync at start, answered normally

  // Ten minutes of a console that is down or failing, one block a minute.
  for (int minute = 0; minute < 10; ++minute) {
    e.onBlock(fmt::format("host{}.example", minute), blocked("iban", "IBAN"));
    c.console.Script(minute % 2 ? ConsoleReply{.status = 503, .body = R"({"message":"bakımda"})"}
                                : ConsoleReply{.close = true});
    e.cloudSync();
  }
  EXPECT_EQ(count(logs, "[cloud] Heartbeat başarısız"), 10u);
  EXPECT_TRUE(logs.Contains("[cloud] Heartbeat başarısız: bakımda"));

  e.cloudSync();  // the console answers again
  const auto calls = c.console.calls();
  ASSERT_EQ(calls.size(), 12u);
  const boost::json::array& delivered = calls.back().json.at("events").as_array();
  ASSERT_EQ(delivered.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(delivered[i].at("host").as_string(), fmt::format("host{}.example", i));
  }
  EXPECT_EQ(calls.back().authorization, "Bearer cihaz-1");
  EXPECT_EQ(calls.back().json.at("app_version").as_string(), "2.2");

  e.cloudSync();  // nothing left to send
  EXPECT_TRUE(c.console.calls().back().json.at("events").as_array().empty());
  e.Stop();
}

TEST(EngineCloud, TheConsolesWishCountsOnlyWhenItChanges) {
  ConsoleFixture c("cihaz-2");
  c.console.SetDefault({.body = R"({"protection":false})"});
  log::LogCapture logs;
  Engine e(c.f.opt);
  ASSERT_FALSE(e.Start());
  ASSERT_TRUE(c.console.WaitForCalls(1, 10s));
  // The first reply switches protection off and takes the policies away at once.
  ASSERT_TRUE(eventually([&] { return !e.active(); }));
  e.cloudSync();  // after the start's sync has finished, under the same lock
  EXPECT_EQ(chromePacURL(*c.f.reg), "");
  EXPECT_FALSE(c.state().ProtectionEnabled);
  EXPECT_EQ(c.state().PanelProtection, 2);
  EXPECT_EQ(count(logs, "[cloud] Panel komutu: koruma=false"), 1u);

  // The administrator switches it on locally; the same wish again does not overrule that.
  ASSERT_FALSE(e.startProtection());
  for (int i = 0; i < 3; ++i) e.cloudSync();
  EXPECT_TRUE(e.active());
  EXPECT_TRUE(c.state().ProtectionEnabled);
  EXPECT_EQ(count(logs, "[cloud] Panel komutu"), 1u);

  // Only a change of the wish counts again: on (already on, logged once), then off.
  c.console.SetDefault({.body = R"({"protection":true})"});
  e.cloudSync();
  e.cloudSync();
  EXPECT_EQ(count(logs, "[cloud] Panel komutu: koruma=true"), 1u);
  EXPECT_EQ(c.state().PanelProtection, 1);
  c.console.SetDefault({.body = R"({"protection":false})"});
  e.cloudSync();
  EXPECT_FALSE(e.active());
  EXPECT_EQ(count(logs, "[cloud] Panel komutu: koruma=false"), 2u);
  e.Stop();
}

TEST(EngineCloud, ARejectedDeviceTokenIsForgotten) {
  ConsoleFixture c("cihaz-3");
  c.console.SetDefault({.status = 401, .body = R"({"error":"invalid_token","message":"yok"})"});
  log::LogCapture logs;
  Engine e(c.f.opt);
  ASSERT_FALSE(e.Start());
  ASSERT_TRUE(c.console.WaitForCalls(1, 10s));
  ASSERT_TRUE(eventually([&] { return c.state().DeviceToken.empty(); }));
  EXPECT_TRUE(logs.Contains("[cloud] Cihaz kaydı panelde bulunamadı"));
  e.onBlock("chatgpt.com", blocked("iban", "IBAN"));
  e.cloudSync();
  e.cloudSync();
  EXPECT_EQ(c.console.calls().size(), 1u);  // nothing sent after the rejection
  // The rejected batch is dropped, not queued for a later token.
  c.storeDeviceToken("cihaz-4");
  c.console.SetDefault({});
  e.cloudSync();
  ASSERT_EQ(c.console.calls().size(), 2u);
  EXPECT_EQ(c.console.calls().back().json.at("events").as_array().size(), 1u);
  e.Stop();
}

TEST(EngineCloud, StopDoesNotWaitForASlowConsole) {
  ConsoleFixture c("cihaz-5");
  c.console.SetDefault({.delay = 15s});
  Engine e(c.f.opt);
  ASSERT_FALSE(e.Start());
  ASSERT_TRUE(c.console.WaitForCalls(1, 10s));
  const auto start = std::chrono::steady_clock::now();
  e.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace corvane::engine
