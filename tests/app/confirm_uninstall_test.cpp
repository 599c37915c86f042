// "confirm-uninstall" against a real control API server over loopback with the real verifiers:
// which answers confirm the removal, what the person is shown, and what happens when the service
// cannot check the password (stopped, or a listener that is not the service).
#include "app/confirm_uninstall.h"

#include <gtest/gtest.h>

#include "common/codec.h"
#include "control/server.h"
#include "platform/memory_registry.h"
#include "platform/test_paths.h"
#include "secure/install_settings.h"
#include "secure/password.h"
#include "store/store.h"
#include "support/test_http_server.h"
#include "ui/dialogs.h"

namespace corvane::app {
namespace {

using namespace std::chrono_literals;

// The person at the desktop, as the uninstall confirmation meets them: a password prompt answered
// as told, and every message shown.
class ScriptedPerson final : public ui::Dialogs {
 public:
  explicit ScriptedPerson(std::string answer) : answer_(std::move(answer)) {}
  void Info(std::string_view title, std::string_view message) override {
    shown.push_back(std::string(title) + "|" + std::string(message));
  }
  bool Confirm(std::string_view, std::string_view) override {
    ADD_FAILURE() << "no question is asked";
    return false;
  }
  std::string AskText(std::string_view, std::string_view, std::string_view) override {
    ADD_FAILURE() << "no text is asked for";
    return {};
  }
  std::string AskPassword(std::string_view title, std::string_view prompt) override {
    asked.push_back(std::string(title) + "|" + std::string(prompt));
    return answer_;
  }
  std::vector<std::string> asked, shown;

 private:
  std::string answer_;
};

// The service's side: its state with the administrator's verifier, the super-user's in the
// installation settings, and its control API on a free port.
struct Service {
  platform::testing::TempDir dir;
  std::unique_ptr<platform::Registry> reg = platform::NewMemoryRegistry();
  store::Store store{dir.path(), *reg};
  std::unique_ptr<control::Server> server;
  uint16_t port = 0;

  Service() {
    auto admin = secure::HashPassword("Yönetici-1");
    store::State s;
    s.InstallID = "0123456789abcdef";
    s.AdminHash = admin->Hash;
    s.AdminSalt = admin->Salt;
    EXPECT_FALSE(store.Save(s));
    auto key = reg->CreateKey(platform::RegRoot::HKLM, secure::kInstallSettingsKey,
                              platform::RegAccess::ReadWrite);
    const std::string salt = "0123456789abcde";
    EXPECT_FALSE((*key)->SetString(secure::kSuperSaltValue, salt));
    EXPECT_FALSE((*key)->SetString(secure::kSuperHashValue,
                                   codec::HexEncode(*secure::DeriveKey("süper", salt, 32))));
    server = std::make_unique<control::Server>(
        std::make_unique<control::Routes>(
            control::Handler{}, control::Credentials{.loadState = [this] { return store.Load(); },
                                                     .registry = reg.get()}),
        control::ServerOptions{.port = 0});
    server->Start();
    auto listening = server->WaitListening();
    EXPECT_TRUE(listening);
    port = listening.value_or(0);
  }
  // The client as the command makes it, with the listener check left to the test.
  PasswordCheck check() const {
    return ServicePasswordCheck({.port = port, .limit = 10s, .checkServer = nullptr});
  }
};

const std::string kAsked =
    "Corvane \xE2\x80\x94 Kaldirma Onayi|Corvane'i kaldirmak icin yonetici veya super "
    "kullanici sifresini girin:";

TEST(ConfirmUninstallCommand, AcceptsOnlyTheAdministratorOrSuperUserPasswordInOneAttempt) {
  Service service;
  const std::string kWrong = "Corvane|Sifre hatali. Kaldirma iptal edildi.";
  struct Case {
    std::string answer;
    int code;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"Yönetici-1", 0, {}},
      {"süper", 0, {}},
      {"yönetici-1", 1, {kWrong}},
      {"Yönetici-1 ", 1, {kWrong}},
      // Cancelled, closed, an empty field or no dialog at all: no message.
      {"", 1, {}},
  };
  for (const Case& c : cases) {
    ScriptedPerson person(c.answer);
    EXPECT_EQ(ConfirmUninstall(person, service.check()), c.code) << c.answer;
    EXPECT_EQ(person.asked, std::vector<std::string>{kAsked}) << c.answer;
    EXPECT_EQ(person.shown, c.shown) << c.answer;
  }
}

TEST(ConfirmUninstallCommand, WithoutTheServiceTheRemovalIsNotConfirmed) {
  // The service stopped: its port is closed.
  uint16_t closedPort = 0;
  {
    Service gone;
    closedPort = gone.port;
  }
  ScriptedPerson person("Yönetici-1");
  EXPECT_EQ(
      ConfirmUninstall(
          person, ServicePasswordCheck({.port = closedPort, .limit = 5s, .checkServer = nullptr})),
      1);
  ASSERT_EQ(person.shown.size(), 1u);
  EXPECT_TRUE(person.shown[0].starts_with("Corvane|Corvane servisi sifreyi dogrulayamadi: POST "))
      << person.shown[0];
  EXPECT_TRUE(person.shown[0].ends_with("\nKaldirma iptal edildi.")) << person.shown[0];

  // A listener that is not the service: the password never leaves this process.
  testsupport::TestHttpServer impostor([](const testsupport::ReceivedRequest&) {
    return testsupport::Reply{.body = R"({"token":"t"})"};
  });
  ScriptedPerson second("Yönetici-1");
  EXPECT_EQ(ConfirmUninstall(second, ServicePasswordCheck({.port = impostor.port(),
                                                           .limit = 5s,
                                                           .checkServer =
                                                               [](const platform::TcpConnection&) {
                                                                 return errText("servis değil");
                                                               }})),
            1);
  EXPECT_EQ(second.shown.size(), 1u);
  EXPECT_TRUE(impostor.requests().empty());

  // A check the service holds back (too many wrong attempts) is no confirmation either.
  ScriptedPerson third("Yönetici-1");
  EXPECT_EQ(
      ConfirmUninstall(third,
                       [](std::string_view) -> Result<bool> {
                         return fail(errText("çok fazla deneme — 4 saniye sonra yeniden deneyin"));
                       }),
      1);
  EXPECT_EQ(third.shown,
            std::vector<std::string>{"Corvane|Corvane servisi sifreyi dogrulayamadi: çok fazla "
                                     "deneme — 4 saniye sonra yeniden deneyin\nKaldirma iptal "
                                     "edildi."});
}

}  // namespace
}  // namespace corvane::app
