#include "trayapp/tray.h"

#include <fmt/format.h>

#include <utility>

#include "capture/user_pac.h"
#include "common/log.h"
#include "control/records.h"
#include "trayapp/icons.h"

namespace corvane::trayapp {
namespace {

// What the user reads, exactly as the product words it.
constexpr std::string_view kTitle = "Corvane";
constexpr std::string_view kStartTooltip = "Corvane — Yapay Zeka Güvenlik Geçidi";
constexpr std::string_view kStatusQuerying = "Durum sorgulanıyor…";
constexpr std::string_view kStatusUnreachable = "Servise bağlanılamıyor";
constexpr std::string_view kStatusActive = "Koruma AKTİF";
constexpr std::string_view kStatusStopped = "Koruma durduruldu";
constexpr std::string_view kLogin = "Yönetici Girişi…";
constexpr std::string_view kLoginTooltip = "Yönetim için şifre girin";
constexpr std::string_view kLogout = "Oturumu Kapat";
constexpr std::string_view kStop = "Korumayı Durdur";
constexpr std::string_view kStart = "Korumayı Başlat";
constexpr std::string_view kSettings = "Ayarlar…";
constexpr std::string_view kPanel = "Web Panelini Aç";
constexpr std::string_view kRecover = "Yönetici Şifresini Kurtar (Destek)…";
constexpr std::string_view kNeedLogin = "Bu işlem için önce yönetici girişi yapın.";
constexpr std::string_view kStopQuestion = "Koruma durdurulsun mu? Trafik denetimi duracak.";
constexpr std::string_view kLoginTitle = "Corvane — Yönetici Girişi";
constexpr std::string_view kLoginPrompt = "Yönetici veya süper kullanıcı şifresi:";
constexpr std::string_view kLoginFailed = "Giriş başarısız: ";
constexpr std::string_view kSuperUser = "Süper kullanıcı olarak giriş yapıldı.";
constexpr std::string_view kSettingsTitle = "Corvane — Ayarlar";
constexpr std::string_view kSettingsPrompt =
    "Yerel yapay zeka (Ollama) analizi 'acik' veya 'kapali':";
constexpr std::string_view kOn = "acik";
constexpr std::string_view kOff = "kapali";
constexpr std::string_view kNoService = "Servise bağlanılamadı.";
constexpr std::string_view kRecoveryTitle = "Corvane — Destek Kurtarma";
constexpr std::string_view kRecoveryBefore = "Bu kurtarma kodunu üretici desteğe iletin:\n\n";
constexpr std::string_view kRecoveryAfter =
    "\n\nSize verilecek yanıt kodunu bir sonraki adımda girin.";
constexpr std::string_view kResponseTitle = "Corvane — Kurtarma";
constexpr std::string_view kResponsePrompt = "Destekten gelen yanıt kodu:";
constexpr std::string_view kNewPasswordTitle = "Corvane — Yeni Yönetici Şifresi";
constexpr std::string_view kNewPasswordPrompt = "Yeni yönetici şifresi:";

constexpr std::string_view kOpStop = "Koruma durdur";
constexpr std::string_view kOpStart = "Koruma başlat";
constexpr std::string_view kOpSettings = "Ayarlar";
constexpr std::string_view kOpRecover = "Yönetici şifresi sıfırlama";

constexpr ItemId id(Item item) {
  return static_cast<ItemId>(item);
}

}  // namespace

Tray::Tray(TrayDeps deps) : deps_(std::move(deps)), client_(deps_.newClient()) {}

Tray::~Tray() {
  Stop();
}

void Tray::Stop() {
  for (auto& task : tasks_) task.request_stop();
  tasks_.clear();  // joins
}

std::shared_ptr<ServiceClient> Tray::client() const {
  std::lock_guard lock(clientMu_);
  return client_;
}

void Tray::setClient(std::shared_ptr<ServiceClient> client) {
  std::lock_guard lock(clientMu_);
  client_ = std::move(client);
}

bool Tray::authed() const {
  return authed_.load();
}

void Tray::OnReady() {
  BuildMenu();
  StartTasks();
}

void Tray::BuildMenu() {
  TrayFacility& f = deps_.facility;
  f.SetIcon(InactiveIcon());
  f.SetTooltip(kStartTooltip);
  f.AddItem(id(Item::Status), kStatusQuerying, "");
  f.AddSeparator();
  f.AddItem(id(Item::Login), kLogin, kLoginTooltip);
  f.AddItem(id(Item::Stop), kStop, "");
  f.AddItem(id(Item::Start), kStart, "");
  f.AddItem(id(Item::Settings), kSettings, "");
  f.AddSeparator();
  f.AddItem(id(Item::Panel), kPanel, deps_.console ? deps_.console->host : "");
  f.AddItem(id(Item::Recover), kRecover, "");
  f.Disable(id(Item::Status));
  // Without a configured console there is no page to open.
  if (!deps_.console) f.Show(id(Item::Panel), false);
  SetAuthed(false);
}

void Tray::StartTasks() {
  const TrayTiming& t = deps_.timing;
  tasks_.emplace_back(
      [this, t](std::stop_token stop) { loop(stop, t.userPAC, [this] { FollowProtection(); }); });
  tasks_.emplace_back(
      [this, t](std::stop_token stop) { loop(stop, t.status, [this] { RefreshStatus(); }); });
  tasks_.emplace_back(
      [this, t](std::stop_token stop) { loop(stop, t.alerts, [this] { PollAlerts(); }); });
  tasks_.emplace_back([this](std::stop_token stop) {
    while (auto click = deps_.facility.WaitClick(stop)) RunAction(static_cast<Item>(*click));
  });
}

void Tray::loop(std::stop_token stop, std::chrono::milliseconds period,
                const std::function<void()>& pass) {
  while (!stop.stop_requested()) {
    pass();
    if (deps_.timing.pause(stop, period)) return;
  }
}

void Tray::RefreshStatus() {
  TrayFacility& f = deps_.facility;
  auto status = client()->Status();
  if (!status) {
    f.SetIcon(InactiveIcon());
    f.SetTitle(id(Item::Status), kStatusUnreachable);
    return;
  }
  const std::string_view title = status->protection ? kStatusActive : kStatusStopped;
  f.SetIcon(status->protection ? ActiveIcon() : InactiveIcon());
  f.SetTitle(id(Item::Status), title);
  f.SetTooltip(fmt::format("Corvane v{} — {}", status->version, title));
}

void Tray::SetAuthed(bool authed) {
  authed_ = authed;
  TrayFacility& f = deps_.facility;
  for (Item item : {Item::Stop, Item::Start, Item::Settings}) f.Show(id(item), authed);
  f.SetTitle(id(Item::Login), authed ? kLogout : kLogin);
}

void Tray::RunAction(Item item) {
  switch (item) {
    case Item::Login:
      if (authed()) {
        // The session token goes with the old client; the service is not told.
        setClient(deps_.newClient());
        SetAuthed(false);
      } else {
        doLogin();
      }
      return;
    case Item::Stop:
      requireAuth([this] {
        if (!deps_.dialogs.Confirm(kTitle, kStopQuestion)) return;
        report(kOpStop, client()->StopProtection());
      });
      return;
    case Item::Start:
      requireAuth([this] { report(kOpStart, client()->StartProtection()); });
      return;
    case Item::Settings:
      requireAuth([this] { doSettings(); });
      return;
    case Item::Panel:
      if (deps_.console) openURL(deps_.console->url);
      return;
    case Item::Recover:
      doRecover();
      return;
    case Item::Status:
      return;
  }
}

void Tray::requireAuth(const std::function<void()>& action) {
  if (authed() && client()->Authenticated()) {
    action();
    return;
  }
  deps_.dialogs.Info(kTitle, kNeedLogin);
}

void Tray::report(std::string_view operation, const Error& err) {
  if (err) {
    deps_.dialogs.Info(kTitle, fmt::format("{} başarısız: {}", operation, err.message()));
    log::Printf("[tray] {}: {}", operation, err.message());
    return;
  }
  deps_.dialogs.Info(kTitle, fmt::format("{} tamamlandı.", operation));
  RefreshStatus();
}

void Tray::doLogin() {
  const std::string password = deps_.dialogs.AskPassword(kLoginTitle, kLoginPrompt);
  if (password.empty()) return;
  auto super = client()->Login(password);
  if (!super) {
    deps_.dialogs.Info(kTitle, std::string(kLoginFailed) + super.error().message());
    return;
  }
  SetAuthed(true);
  if (*super) deps_.dialogs.Info(kTitle, kSuperUser);
  RefreshStatus();
}

void Tray::doSettings() {
  auto c = client();
  auto status = c->Status();
  // Without the current record there is nothing to send back with only one member changed: a
  // guessed record would overwrite the model settings the administrator chose.
  if (!status) {
    report(kOpSettings, status.error());
    return;
  }
  const std::string answer = deps_.dialogs.AskText(kSettingsTitle, kSettingsPrompt,
                                                   status->settings.LLMEnabled ? kOn : kOff);
  if (answer.empty()) return;
  store::Settings settings = status->settings;
  settings.LLMEnabled = answer == kOn;
  report(kOpSettings, c->ApplySettings(settings));
}

void Tray::doRecover() {
  auto c = client();
  auto challenge = c->RecoveryChallenge();
  if (!challenge) {
    deps_.dialogs.Info(kTitle, kNoService);
    return;
  }
  deps_.dialogs.Info(kRecoveryTitle,
                     std::string(kRecoveryBefore) + *challenge + std::string(kRecoveryAfter));
  const std::string response = deps_.dialogs.AskText(kResponseTitle, kResponsePrompt, "");
  if (response.empty()) return;
  const std::string password = deps_.dialogs.AskPassword(kNewPasswordTitle, kNewPasswordPrompt);
  if (password.empty()) return;
  report(kOpRecover, c->Recover(response, password));
}

void Tray::openURL(const std::string& address) {
  // The window is not hidden: rundll32 hands its show state on to the browser it starts.
  static_cast<void>(deps_.processes.Run(platform::Command{
      .Program = "rundll32",
      .Args = {"url.dll,FileProtocolHandler", address},
      .HideWindow = false,
      .Wait = false,
  }));
}

void Tray::PollAlerts() {
  auto events = client()->Events(lastSeq_ < 0 ? 0 : lastSeq_);
  if (!events) return;
  // The first answer only sets the mark: blocks from before the tray started are old news.
  if (lastSeq_ >= 0) {
    for (const control::BlockEvent& event : events->Events) {
      if (event.Popup) deps_.alerts.BlockAlert(event.Host, event.Reasons);
    }
  }
  // Also downwards: a restarted service counts from 1 again.
  lastSeq_ = events->Seq;
}

void Tray::FollowProtection() {
  auto status = client()->Status();
  capture::FollowServiceProtection(deps_.registry,
                                   status ? std::optional<bool>(status->protection) : std::nullopt,
                                   deps_.refreshWinINet);
}

int Run(TrayDeps deps) {
  TrayFacility& facility = deps.facility;
  Tray tray(std::move(deps));
  const Error err = facility.Run([&tray] { tray.OnReady(); });
  tray.Stop();
  if (err) {
    log::Printf("[tray] {}", err.message());
    return 1;
  }
  return 0;
}

}  // namespace corvane::trayapp
