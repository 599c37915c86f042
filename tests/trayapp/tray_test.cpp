// The tray's logic against recording fakes: the menu through login, logout, super-user login and
// an expired session; every dialog flow's texts and the requests it sends; the alert poll's
// numbering rules; the status line, icon and tooltip; the background tasks and their periods; and
// clicks during an open dialog.
#include "trayapp/tray.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/log.h"
#include "fakes.h"
#include "platform/memory_registry.h"
#include "trayapp/console_address.h"

namespace corvane::trayapp {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeAlerts;
using testing::FakeDialogs;
using testing::FakeFacility;
using testing::FakeRunner;
using testing::FakeService;
using Icon = FakeFacility::Icon;

constexpr ItemId id(Item item) {
  return static_cast<ItemId>(item);
}

const ConsoleAddress kConsole{.url = "https://panel.kurum.example/", .host = "panel.kurum.example"};
constexpr std::string_view kUserKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// A pause that records its period and then holds its task until stop: each loop makes one pass.
struct OnePass {
  std::mutex mu;
  std::vector<std::chrono::milliseconds> periods;
  Pause pause() {
    return [this](std::stop_token stop, std::chrono::milliseconds period) {
      {
        std::lock_guard lock(mu);
        periods.push_back(period);
      }
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      cv.wait(lock, stop, [] { return false; });
      return true;
    };
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return periods.size();
  }
};

struct Rig {
  FakeFacility facility;
  FakeDialogs dialogs;
  FakeAlerts alerts;
  FakeService service;
  FakeRunner runner;
  std::unique_ptr<platform::Registry> registry = platform::NewMemoryRegistry();
  std::atomic<int> refreshes{0};
  std::unique_ptr<Tray> tray;

  explicit Rig(std::optional<ConsoleAddress> console = kConsole, TrayTiming timing = {}) {
    static_cast<void>(
        registry->CreateKey(platform::RegRoot::HKCU, kUserKey, platform::RegAccess::ReadWrite));
    tray = std::make_unique<Tray>(TrayDeps{.facility = facility,
                                           .dialogs = dialogs,
                                           .alerts = alerts,
                                           .newClient = service.Factory(),
                                           .registry = *registry,
                                           .refreshWinINet = [this] { ++refreshes; },
                                           .processes = runner,
                                           .console = console,
                                           .timing = std::move(timing)});
    tray->BuildMenu();
  }

  void Login(std::string_view password = "yonetici-sifre") {
    dialogs.SetAnswers({std::string(password)});
    tray->RunAction(Item::Login);
    ASSERT_TRUE(tray->authed());
    service.ClearCalls();
    dialogs.Clear();
  }
  bool Visible(Item item) const { return facility.ItemOf(id(item)).visible; }
  std::string Title(Item item) const { return facility.ItemOf(id(item)).title; }
  std::optional<std::string> UserPAC() {
    auto key = registry->OpenKey(platform::RegRoot::HKCU, kUserKey, platform::RegAccess::Read);
    auto v = (*key)->GetString("AutoConfigURL");
    return v ? std::optional<std::string>(*v) : std::nullopt;
  }
};

TEST(TrayMenu, StartsLoggedOutInTheTablesOrder) {
  Rig rig;
  using M = FakeFacility::MenuItem;
  const std::vector<M> expected = {
      {id(Item::Status), "Durum sorgulanıyor…", "", true, false},
      {},
      {id(Item::Login), "Yönetici Girişi…", "Yönetim için şifre girin", true, true},
      {id(Item::Stop), "Korumayı Durdur", "", false, true},
      {id(Item::Start), "Korumayı Başlat", "", false, true},
      {id(Item::Settings), "Ayarlar…", "", false, true},
      {},
      {id(Item::Panel), "Web Panelini Aç", "panel.kurum.example", true, true},
      {id(Item::Recover), "Yönetici Şifresini Kurtar (Destek)…", "", true, true},
  };
  const auto menu = rig.facility.Menu();
  ASSERT_EQ(menu.size(), expected.size());
  for (std::size_t i = 0; i < menu.size(); ++i) {
    EXPECT_EQ(menu[i].id, expected[i].id) << i;
    EXPECT_EQ(menu[i].title, expected[i].title) << i;
    EXPECT_EQ(menu[i].tooltip, expected[i].tooltip) << i;
    EXPECT_EQ(menu[i].visible, expected[i].visible) << i;
    EXPECT_EQ(menu[i].enabled, expected[i].enabled) << i;
  }
  EXPECT_EQ(rig.facility.CurrentIcon(), Icon::Inactive);
  EXPECT_EQ(rig.facility.Tooltip(), "Corvane — Yapay Zeka Güvenlik Geçidi");
  EXPECT_TRUE(rig.service.Calls().empty());

  // Without a console address there is no page to open: the item is hidden, and the click that
  // a stale menu might still deliver starts nothing.
  Rig bare(std::nullopt);
  EXPECT_FALSE(bare.Visible(Item::Panel));
  bare.tray->RunAction(Item::Panel);
  EXPECT_TRUE(bare.runner.Commands().empty());
}

TEST(TrayMenu, LoginLogoutAndSuperUserLogin) {
  struct Case {
    std::string password;
    bool superUser;
  };
  for (const Case& c : {Case{"yonetici-sifre", false}, Case{"super-sifre", true}}) {
    SCOPED_TRACE(c.password);
    Rig rig;
    auto before = rig.tray->client();
    rig.dialogs.SetAnswers({c.password});
    rig.tray->RunAction(Item::Login);
    EXPECT_TRUE(rig.tray->authed());
    EXPECT_TRUE(rig.tray->client()->Authenticated());
    EXPECT_EQ(rig.Title(Item::Login), "Oturumu Kapat");
    for (Item item : {Item::Stop, Item::Start, Item::Settings}) EXPECT_TRUE(rig.Visible(item));
    std::vector<std::string> shown = {
        "password|Corvane — Yönetici Girişi|Yönetici veya süper kullanıcı şifresi:"};
    if (c.superUser) shown.push_back("info|Corvane|Süper kullanıcı olarak giriş yapıldı.");
    EXPECT_EQ(rig.dialogs.Shown(), shown);
    // The login ends with a fresh status.
    EXPECT_EQ(rig.service.Calls(), (std::vector<std::string>{"login", "status"}));
    EXPECT_EQ(rig.Title(Item::Status), "Koruma AKTİF");

    // Logging out asks nothing and tells the service nothing; the token goes with the old client.
    rig.service.ClearCalls();
    auto loggedIn = rig.tray->client();
    rig.tray->RunAction(Item::Login);
    EXPECT_FALSE(rig.tray->authed());
    EXPECT_NE(rig.tray->client(), loggedIn);
    EXPECT_NE(rig.tray->client(), before);
    EXPECT_FALSE(rig.tray->client()->Authenticated());
    EXPECT_EQ(rig.Title(Item::Login), "Yönetici Girişi…");
    for (Item item : {Item::Stop, Item::Start, Item::Settings}) EXPECT_FALSE(rig.Visible(item));
    EXPECT_EQ(rig.dialogs.Shown().size(), shown.size());
    EXPECT_TRUE(rig.service.Calls().empty());
  }
}

TEST(TrayMenu, AnExpiredSessionKeepsTheMenuAndEveryActionReportsIt) {
  Rig rig;
  rig.Login();
  rig.service.Restart();  // the service forgot the session
  log::LogCapture logs;
  rig.dialogs.SetAnswers({"yes", "acik"});
  for (Item item : {Item::Stop, Item::Start, Item::Settings}) rig.tray->RunAction(item);
  EXPECT_EQ(rig.dialogs.Shown(),
            (std::vector<std::string>{
                "confirm|Corvane|Koruma durdurulsun mu? Trafik denetimi duracak.",
                "info|Corvane|Koruma durdur başarısız: yetkisiz — önce giriş yapın",
                "info|Corvane|Koruma başlat başarısız: yetkisiz — önce giriş yapın",
                "text|Corvane — Ayarlar|Yerel yapay zeka (Ollama) analizi 'acik' veya 'kapali':|"
                "kapali",
                "info|Corvane|Ayarlar başarısız: yetkisiz — önce giriş yapın",
            }));
  EXPECT_EQ(logs.Lines(), (std::vector<std::string>{
                              "[tray] Koruma durdur: yetkisiz — önce giriş yapın",
                              "[tray] Koruma başlat: yetkisiz — önce giriş yapın",
                              "[tray] Ayarlar: yetkisiz — önce giriş yapın",
                          }));
  EXPECT_TRUE(rig.tray->authed());
  EXPECT_TRUE(rig.Visible(Item::Stop));
  EXPECT_TRUE(rig.service.applied.empty());
}

// Each flow from one click: whether logged in first, the script of answers, what the user was
// shown (in order) and what the service was asked.
TEST(TrayFlows, TextsAndRequestsOfEveryFlow) {
  const std::string kNeedLogin = "info|Corvane|Bu işlem için önce yönetici girişi yapın.";
  const std::string kLoginAsk =
      "password|Corvane — Yönetici Girişi|Yönetici veya süper kullanıcı şifresi:";
  const std::string kStopAsk = "confirm|Corvane|Koruma durdurulsun mu? Trafik denetimi duracak.";
  const std::string kChallenge =
      "info|Corvane — Destek Kurtarma|Bu kurtarma kodunu üretici desteğe iletin:\n\n"
      "CHALLENGE-1234\n\nSize verilecek yanıt kodunu bir sonraki adımda girin.";
  const std::string kResponseAsk = "text|Corvane — Kurtarma|Destekten gelen yanıt kodu:|";
  const std::string kNewPasswordAsk =
      "password|Corvane — Yeni Yönetici Şifresi|Yeni yönetici şifresi:";
  struct Case {
    std::string name;
    bool loggedIn;
    bool serviceUp;
    Item item;
    std::deque<std::string> answers;
    std::vector<std::string> shown;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"wrong password",
       false,
       true,
       Item::Login,
       {"yanlis"},
       {kLoginAsk, "info|Corvane|Giriş başarısız: şifre hatalı"},
       {"login"}},
      {"login cancelled", false, true, Item::Login, {}, {kLoginAsk}, {}},
      {"login, service gone",
       false,
       false,
       Item::Login,
       {"yonetici-sifre"},
       {kLoginAsk, "info|Corvane|Giriş başarısız: bağlantı reddedildi"},
       {"login"}},
      {"stop confirmed",
       true,
       true,
       Item::Stop,
       {"yes"},
       {kStopAsk, "info|Corvane|Koruma durdur tamamlandı."},
       {"stop", "status"}},
      {"stop declined", true, true, Item::Stop, {"no"}, {kStopAsk}, {}},
      {"stop, service gone",
       true,
       false,
       Item::Stop,
       {"yes"},
       {kStopAsk, "info|Corvane|Koruma durdur başarısız: bağlantı reddedildi"},
       {"stop"}},
      {"start asks nothing",
       true,
       true,
       Item::Start,
       {},
       {"info|Corvane|Koruma başlat tamamlandı."},
       {"start", "status"}},
      {"stop logged out", false, true, Item::Stop, {"yes"}, {kNeedLogin}, {}},
      {"start logged out", false, true, Item::Start, {}, {kNeedLogin}, {}},
      {"settings logged out", false, true, Item::Settings, {"acik"}, {kNeedLogin}, {}},
      {"settings",
       true,
       true,
       Item::Settings,
       {"acik"},
       {"text|Corvane — Ayarlar|Yerel yapay zeka (Ollama) analizi 'acik' veya 'kapali':|kapali",
        "info|Corvane|Ayarlar tamamlandı."},
       {"status", "settings", "status"}},
      {"settings cancelled",
       true,
       true,
       Item::Settings,
       {},
       {"text|Corvane — Ayarlar|Yerel yapay zeka (Ollama) analizi 'acik' veya 'kapali':|kapali"},
       {"status"}},
      {"settings, status fails",
       true,
       false,
       Item::Settings,
       {"acik"},
       {"info|Corvane|Ayarlar başarısız: bağlantı reddedildi"},
       {"status"}},
      {"recovery",
       false,
       true,
       Item::Recover,
       {"YANIT-KODU", "yeni-sifre"},
       {kChallenge, kResponseAsk, kNewPasswordAsk,
        "info|Corvane|Yönetici şifresi sıfırlama tamamlandı."},
       {"challenge", "recover YANIT-KODU yeni-sifre", "status"}},
      {"recovery cancelled at the code",
       false,
       true,
       Item::Recover,
       {"", "yeni-sifre"},
       {kChallenge, kResponseAsk},
       {"challenge"}},
      {"recovery cancelled at the password",
       false,
       true,
       Item::Recover,
       {"YANIT-KODU", ""},
       {kChallenge, kResponseAsk, kNewPasswordAsk},
       {"challenge"}},
      {"recovery, service gone",
       false,
       false,
       Item::Recover,
       {"YANIT-KODU", "yeni-sifre"},
       {"info|Corvane|Servise bağlanılamadı."},
       {"challenge"}},
      {"panel", false, true, Item::Panel, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    if (c.loggedIn) rig.Login();
    rig.service.up = c.serviceUp;
    rig.dialogs.SetAnswers(c.answers);
    rig.tray->RunAction(c.item);
    EXPECT_EQ(rig.dialogs.Shown(), c.shown);
    EXPECT_EQ(rig.service.Calls(), c.calls);
    EXPECT_EQ(rig.tray->authed(), c.loggedIn) << "no flow changes the login but login itself";
  }
}

TEST(TrayFlows, PanelOpensTheConsoleThroughRundll32WithoutWaiting) {
  Rig rig;
  rig.tray->RunAction(Item::Panel);
  const auto commands = rig.runner.Commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].Program, "rundll32");
  EXPECT_EQ(commands[0].Args, (std::vector<std::string>{"url.dll,FileProtocolHandler",
                                                        "https://panel.kurum.example/"}));
  EXPECT_FALSE(commands[0].Wait);
  EXPECT_FALSE(commands[0].CaptureOutput);
}

TEST(TrayFlows, OnlyTheExactWordAcikSwitchesTheModelOnAndNothingElseChanges) {
  struct Case {
    std::string answer;
    bool enabled;
  };
  const Case cases[] = {{"acik", true},  {"Acik", false},   {" acik", false}, {"acik ", false},
                        {"ACIK", false}, {"kapali", false}, {"açık", false},  {"evet", false}};
  for (bool before : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.answer);
      Rig rig;
      const store::Settings current{.LLMEnabled = before,
                                    .LLMModel = "gemma3:4b",
                                    .LLMBaseURL = "http://127.0.0.1:11434",
                                    .LLMTimeout = 33};
      rig.service.settings = current;
      rig.Login();
      rig.dialogs.SetAnswers({c.answer});
      rig.tray->RunAction(Item::Settings);
      EXPECT_EQ(rig.dialogs.Shown().front(),
                std::string("text|Corvane — Ayarlar|Yerel yapay zeka (Ollama) analizi 'acik' veya "
                            "'kapali':|") +
                    (before ? "acik" : "kapali"));
      ASSERT_EQ(rig.service.applied.size(), 1u);
      store::Settings sent = current;
      sent.LLMEnabled = c.enabled;
      EXPECT_EQ(rig.service.applied[0], sent);
    }
  }
}

TEST(TrayStatus, IconStatusLineAndTooltip) {
  Rig rig;
  rig.service.protection = true;
  rig.tray->RefreshStatus();
  EXPECT_EQ(rig.facility.CurrentIcon(), Icon::Active);
  EXPECT_EQ(rig.Title(Item::Status), "Koruma AKTİF");
  EXPECT_EQ(rig.facility.Tooltip(), "Corvane v2.2 — Koruma AKTİF");

  rig.service.protection = false;
  rig.service.version = "2.3";
  rig.tray->RefreshStatus();
  EXPECT_EQ(rig.facility.CurrentIcon(), Icon::Inactive);
  EXPECT_EQ(rig.Title(Item::Status), "Koruma durduruldu");
  EXPECT_EQ(rig.facility.Tooltip(), "Corvane v2.3 — Koruma durduruldu");

  // Service gone: red, the status line says so, the tooltip keeps the last good text, and the
  // console and recovery items stay offered.
  rig.service.protection = true;
  rig.tray->RefreshStatus();
  rig.service.up = false;
  rig.tray->RefreshStatus();
  EXPECT_EQ(rig.facility.CurrentIcon(), Icon::Inactive);
  EXPECT_EQ(rig.Title(Item::Status), "Servise bağlanılamıyor");
  EXPECT_EQ(rig.facility.Tooltip(), "Corvane v2.3 — Koruma AKTİF");
  EXPECT_TRUE(rig.Visible(Item::Panel));
  EXPECT_TRUE(rig.Visible(Item::Recover));
}

TEST(TrayAlerts, FirstPollShowsNothingThenNewEventsOldestFirst) {
  Rig rig;
  rig.service.Block("chatgpt.com", {"TC Kimlik No"});
  rig.service.Block("claude.ai", {"IBAN"});
  rig.tray->PollAlerts();
  EXPECT_TRUE(rig.alerts.Alerts().empty());

  rig.service.Block("gemini.google.com", {"Kredi Kartı", "E-posta"});
  rig.service.Block("copilot.microsoft.com", {"Gizli"}, /*popup=*/false);
  rig.service.Block("claude.ai", {"Telefon"});
  rig.tray->PollAlerts();
  EXPECT_EQ(rig.alerts.Alerts(),
            (std::vector<FakeAlerts::Alert>{{"gemini.google.com", {"Kredi Kartı", "E-posta"}},
                                            {"claude.ai", {"Telefon"}}}));
  rig.tray->PollAlerts();  // nothing new
  EXPECT_EQ(rig.alerts.Alerts().size(), 2u);
  EXPECT_EQ(rig.service.Calls(), (std::vector<std::string>{"events 0", "events 2", "events 5"}));
}

TEST(TrayAlerts, FailedPollsKeepTheMarkAndTheFirstSuccessSetsIt) {
  Rig rig;
  rig.service.up = false;
  rig.tray->PollAlerts();
  rig.service.up = true;
  rig.service.Block("claude.ai", {"IBAN"});
  rig.tray->PollAlerts();  // the first successful poll: nothing shown
  EXPECT_TRUE(rig.alerts.Alerts().empty());
  rig.service.up = false;
  rig.tray->PollAlerts();
  rig.service.up = true;
  rig.service.Block("claude.ai", {"Telefon"});
  rig.tray->PollAlerts();
  EXPECT_EQ(rig.alerts.Alerts(), (std::vector<FakeAlerts::Alert>{{"claude.ai", {"Telefon"}}}));
  EXPECT_EQ(rig.service.Calls(),
            (std::vector<std::string>{"events 0", "events 0", "events 1", "events 1"}));
}

TEST(TrayAlerts, AfterAServiceRestartOnlyNumbersBeyondTheOldMarkPopUp) {
  Rig rig;
  for (int i = 0; i < 5; ++i) rig.service.Block("claude.ai", {"eski"});
  rig.tray->PollAlerts();  // mark 5
  rig.service.Restart();
  rig.service.Block("claude.ai", {"yeni 1"});
  rig.service.Block("claude.ai", {"yeni 2"});
  rig.tray->PollAlerts();  // asks after 5: the two are numbered 1 and 2, not shown; mark goes to 2
  EXPECT_TRUE(rig.alerts.Alerts().empty());
  rig.service.Block("chatgpt.com", {"yeni 3"});
  rig.tray->PollAlerts();
  EXPECT_EQ(rig.alerts.Alerts(), (std::vector<FakeAlerts::Alert>{{"chatgpt.com", {"yeni 3"}}}));
  EXPECT_EQ(rig.service.Calls(), (std::vector<std::string>{"events 0", "events 5", "events 2"}));
}

TEST(TrayAlerts, ABurstOfAHundredInOnePollIsRaisedInOrder) {
  Rig rig;
  rig.tray->PollAlerts();
  // Hosts "h1" to "h100". Not "h" + std::to_string(i): g++ 12 warns falsely (-Wrestrict) on
  // that once inlined.
  auto host = [](int i) { return fmt::format("h{}", i); };
  for (int i = 1; i <= 100; ++i) rig.service.Block(host(i), {"r"}, i % 10 != 0);
  rig.tray->PollAlerts();
  const auto alerts = rig.alerts.Alerts();
  std::vector<FakeAlerts::Alert> expected;
  for (int i = 1; i <= 100; ++i) {
    if (i % 10 != 0) expected.push_back({host(i), {"r"}});
  }
  EXPECT_EQ(alerts, expected);
}

TEST(TrayUserPAC, FollowsTheServiceAndLeavesAForeignURL) {
  Rig rig;
  rig.service.protection = true;
  rig.tray->FollowProtection();
  EXPECT_EQ(rig.UserPAC(), "http://127.0.0.1:8878/proxy.pac");
  rig.tray->FollowProtection();  // already in place: WinINet is not told again
  EXPECT_EQ(rig.refreshes, 1);
  rig.service.up = false;
  rig.service.protection = false;
  rig.tray->FollowProtection();  // unreachable: nothing changes
  EXPECT_EQ(rig.UserPAC(), "http://127.0.0.1:8878/proxy.pac");
  rig.service.up = true;
  rig.tray->FollowProtection();
  EXPECT_EQ(rig.UserPAC(), std::nullopt);
  EXPECT_EQ(rig.refreshes, 2);
  auto key =
      rig.registry->OpenKey(platform::RegRoot::HKCU, kUserKey, platform::RegAccess::ReadWrite);
  ASSERT_FALSE((*key)->SetString("AutoConfigURL", "http://wpad.kurum.local/proxy.pac"));
  rig.tray->FollowProtection();
  EXPECT_EQ(rig.UserPAC(), "http://wpad.kurum.local/proxy.pac");
}

TEST(TrayTasks, EachLoopPassesOnceAtOnceThenWaitsItsPeriodAndStopsPromptly) {
  OnePass pass;
  Rig rig(kConsole, TrayTiming{.pause = pass.pause()});
  rig.service.protection = true;
  rig.service.Block("claude.ai", {"eski"});
  rig.tray->StartTasks();
  ASSERT_TRUE(eventually([&] { return pass.count() == 3 && rig.facility.ClickTaskWaiting(); }));
  std::vector<std::chrono::milliseconds> periods = pass.periods;
  std::sort(periods.begin(), periods.end());
  EXPECT_EQ(periods, (std::vector<std::chrono::milliseconds>{1s, 5s, 15s}));
  EXPECT_EQ(rig.UserPAC(), "http://127.0.0.1:8878/proxy.pac");
  EXPECT_EQ(rig.Title(Item::Status), "Koruma AKTİF");
  EXPECT_TRUE(rig.alerts.Alerts().empty());
  const auto start = std::chrono::steady_clock::now();
  rig.tray->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(TrayTasks, StatusKeepsPollingWhileTheServiceIsDown) {
  Rig rig(kConsole, TrayTiming{.status = 5ms, .alerts = 5ms, .userPAC = 5ms});
  rig.service.up = false;
  rig.tray->StartTasks();
  ASSERT_TRUE(eventually([&] { return rig.Title(Item::Status) == "Servise bağlanılamıyor"; }));
  EXPECT_EQ(rig.facility.CurrentIcon(), Icon::Inactive);
  {
    std::lock_guard lock(rig.service.mu);
    rig.service.up = true;
  }
  ASSERT_TRUE(eventually([&] { return rig.Title(Item::Status) == "Koruma AKTİF"; }));
  EXPECT_EQ(rig.facility.CurrentIcon(), Icon::Active);
  rig.tray->Stop();
}

TEST(TrayTasks, ClicksWhileADialogIsOpenAreDiscarded) {
  OnePass pass;
  Rig rig(kConsole, TrayTiming{.pause = pass.pause()});
  rig.tray->StartTasks();
  ASSERT_TRUE(eventually([&] { return rig.facility.ClickTaskWaiting(); }));
  rig.dialogs.Hold();
  ASSERT_TRUE(rig.facility.Click(id(Item::Recover)));
  ASSERT_TRUE(rig.dialogs.WaitShown(1));
  EXPECT_FALSE(rig.facility.Click(id(Item::Login)));
  EXPECT_FALSE(rig.facility.Click(id(Item::Recover)));
  EXPECT_FALSE(rig.facility.Click(id(Item::Status))) << "the status line is never clickable";
  rig.dialogs.Release();
  ASSERT_TRUE(eventually([&] { return rig.facility.ClickTaskWaiting(); }));
  // Only the recovery flow ran: its message, then the code prompt answered empty.
  const auto shown = rig.dialogs.Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_TRUE(shown[0].starts_with("info|Corvane — Destek Kurtarma|"));
  EXPECT_TRUE(shown[1].starts_with("text|Corvane — Kurtarma|"));
  // After the flow the next click is taken again.
  rig.dialogs.SetAnswers({"yonetici-sifre"});
  ASSERT_TRUE(rig.facility.Click(id(Item::Login)));
  ASSERT_TRUE(eventually([&] { return rig.tray->authed(); }));
  rig.tray->Stop();
}

TEST(TrayTasks, LoggingOutWhileTheLoopsReadTheClient) {
  // Logout swaps the client under the status and alert tasks' feet (run under ThreadSanitizer).
  Rig rig(kConsole, TrayTiming{.status = 1ms, .alerts = 1ms, .userPAC = 1ms});
  rig.tray->StartTasks();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(eventually([&] { return rig.facility.ClickTaskWaiting(); }));
    rig.dialogs.SetAnswers({"yonetici-sifre"});
    ASSERT_TRUE(rig.facility.Click(id(Item::Login)));
    ASSERT_TRUE(eventually([&] { return rig.tray->authed() == (i % 2 == 0); }));
  }
  rig.tray->Stop();
}

TEST(TrayRun, RunsUntilTheFacilityQuitsAndStopsItsTasks) {
  FakeFacility facility;
  FakeDialogs dialogs;
  FakeAlerts alerts;
  FakeService service;
  FakeRunner runner;
  auto registry = platform::NewMemoryRegistry();
  std::thread quitter([&] {
    eventually([&] { return facility.ClickTaskWaiting(); });
    facility.Quit();
  });
  const int code = trayapp::Run(TrayDeps{.facility = facility,
                                         .dialogs = dialogs,
                                         .alerts = alerts,
                                         .newClient = service.Factory(),
                                         .registry = *registry,
                                         .refreshWinINet = [] {},
                                         .processes = runner,
                                         .console = std::nullopt});
  quitter.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(facility.ItemOf(id(Item::Status)).title, "Koruma AKTİF");

  // No notification area to run on (no desktop): logged, exit code 1, nothing started.
  FakeFacility broken;
  broken.startError = errText("bildirim alanı penceresi açılamadı: hata 1");
  log::LogCapture logs;
  EXPECT_EQ(trayapp::Run(TrayDeps{.facility = broken,
                                  .dialogs = dialogs,
                                  .alerts = alerts,
                                  .newClient = service.Factory(),
                                  .registry = *registry,
                                  .refreshWinINet = [] {},
                                  .processes = runner,
                                  .console = std::nullopt}),
            1);
  EXPECT_EQ(logs.Lines(),
            std::vector<std::string>{"[tray] bildirim alanı penceresi açılamadı: hata 1"});
  EXPECT_TRUE(broken.Menu().empty());
}

TEST(ConsoleAddress, OriginAndHostOfTheConsolesBase) {
  struct Case {
    std::string base;
    std::optional<std::string> url, host;
  };
  const Case cases[] = {
      {"https://panel.kurum.example/api/v1", "https://panel.kurum.example/", "panel.kurum.example"},
      {"https://panel.kurum.example:8443/api/v1", "https://panel.kurum.example:8443/",
       "panel.kurum.example"},
      {"https://panel.kurum.example:443/api/v1", "https://panel.kurum.example/",
       "panel.kurum.example"},
      {"https://[::1]:9443/api/v1", "https://[::1]:9443/", "::1"},
      {"", std::nullopt, std::nullopt},
      {"http://panel.kurum.example/api/v1", std::nullopt, std::nullopt},
      {"panel.kurum.example/api/v1", std::nullopt, std::nullopt},
      {"https://user@panel.kurum.example/api/v1", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    auto a = ConsoleWebAddress(c.base);
    ASSERT_EQ(a.has_value(), c.url.has_value());
    if (!a) continue;
    EXPECT_EQ(a->url, *c.url);
    EXPECT_EQ(a->host, *c.host);
  }
}

}  // namespace
}  // namespace corvane::trayapp
