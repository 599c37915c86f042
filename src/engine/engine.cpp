#include "engine/engine.h"

#include <fstream>
#include <iterator>
#include <optional>

#include "analyzer/pipeline.h"
#include "capture/domains.h"
#include "capture/machine_policy.h"
#include "capture/pac.h"
#include "capture/pac_server.h"
#include "capture/root_trust.h"
#include "cloud/client.h"
#include "cloud/logged_on_user.h"
#include "common/gofmt.h"
#include "common/log.h"
#include "common/path_text.h"
#include "common/stop_wait.h"
#include "control/server.h"
#include "net/http_client.h"
#include "platform/host_name.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/root_store.h"
#include "proxy/server.h"
#include "secure/folder_rights.h"
#include "secure/install_settings.h"
#include "secure/password.h"
#include "secure/paths.h"
#include "secure/random.h"
#include "secure/secrets.h"

namespace corvane::engine {
namespace {

// The public copy is a convenience for administrators; failing to write it changes nothing.
void writePublicCopy(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::create_directories(to.parent_path(), ec);
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
}

std::filesystem::path dataDirOf(const Options& o) {
  return o.dataDir.empty() ? secure::DataDir() : o.dataDir;
}

// The installation chooses the detection profile; without a valid choice the standard one holds.
analyzer::tables::Profile detectionProfile(platform::Registry& registry) {
  const std::string name = secure::ReadInstallSettings(registry).DetectionProfile;
  if (const auto profile = analyzer::tables::ParseProfile(name)) return *profile;
  if (!name.empty()) {
    log::Printf("[engine] Bilinmeyen algılama profili '{}', standart profil kullanılıyor.", name);
  }
  return analyzer::tables::Profile::Standard;
}

// The account whose model server may read every user's prompts; a value that is not a user key
// could never match an owner and is reported instead of silently trusting no one.
std::string modelServerUser(platform::Registry& registry) {
  std::string user = secure::ReadInstallSettings(registry).ModelServerUser;
  if (!user.empty() && !analyzer::LooksLikeUserKey(user)) {
    log::Printf("[engine] UYARI: ModelServerUser '{}' bir SID değil, yok sayılıyor.", user);
    user.clear();
  }
  return user;
}

}  // namespace

Engine::Engine(Options options)
    : opt_(std::move(options)), dataDir_(dataDirOf(opt_)), store_(dataDir_, registry()) {
  recovery_ = secure::RandomHex(8);
  const std::string consoleURL = secure::ReadInstallSettings(registry()).ConsoleURL;
  if (!consoleURL.empty()) {
    if (Error err = cloud::CheckBaseURL(consoleURL)) {
      log::Printf("[cloud] Panel adresi kullanılamıyor: {}", err.message());
    } else {
      cloud_ = std::make_unique<cloud::Client>(consoleURL,
                                               cloud::ClientOptions{.trust = opt_.consoleTrust});
    }
  }
  // Made anew for every run, so that only this run's proxy can answer the probe.
  probeToken_ = secure::RandomHex(16);
  probeClient_ = std::make_unique<net::Client>();
}

Engine::~Engine() {
  if (started_ && !stopped_) Stop();
  control_.reset();
}

platform::Registry& Engine::registry() const {
  return opt_.registry ? *opt_.registry : platform::SystemRegistry();
}
platform::ProcessRunner& Engine::runner() const {
  return opt_.runner ? *opt_.runner : platform::SystemProcessRunner();
}
platform::RootStore& Engine::rootStore() const {
  return opt_.rootStore ? *opt_.rootStore : platform::SystemRootStore();
}

std::string Engine::pacURL() const {
  return capture::NewPACServerURL(opt_.pacPort);
}

std::shared_ptr<const analyzer::Analyzer> Engine::getPipeline() const {
  MutexLock lock(mu_);
  return pipeline_;
}

void Engine::rebuildPipeline(const store::Settings& s) {
  // Built outside the lock: a settings change never holds up requests in flight.
  std::shared_ptr<const analyzer::Analyzer> p =
      analyzer::NewPipeline({.llmEnabled = s.LLMEnabled,
                             .llmModel = s.LLMModel,
                             .llmBaseURL = s.LLMBaseURL,
                             .llmTimeoutSeconds = static_cast<int>(s.LLMTimeout),
                             .profile = detectionProfile(registry()),
                             .llmServerCheck = {.trustedUser = modelServerUser(registry())}});
  MutexLock lock(mu_);
  pipeline_ = std::move(p);
}

Error Engine::Start() {
  started_ = true;
  if (Error err = secure::MoveSecrets(registry())) {
    log::Printf("[engine] Gizli değerler korunamadı: {}", err.message());
  }
  std::optional<secure::MovedAside> moved;
  const Error folderErr = secure::ProtectDataDir(dataDir_, runner(), &moved);
  if (folderErr) log::Printf("[engine] Veri dizini korunamadı: {}", folderErr.message());
  if (moved) removePlantedRoots(moved->to / "ca");
  // A folder another account may have filled or may still change holds no root we could use:
  // without one the proxy never runs and browsing goes on unguarded.
  const bool folderUsable = !folderErr.Is(secure::ErrDataDirDistrusted());
  const store::State state = loadOrInitState();
  rebuildPipeline(state.Settings);
  protection_ = state.ProtectionEnabled;

  proxySrv_ = std::make_unique<proxy::Server>();
  proxySrv_->host = opt_.proxyHost;
  proxySrv_->port = opt_.proxyPort;
  proxySrv_->CAPath = PathText(caDir());
  proxySrv_->Active = [this] { return active(); };
  proxySrv_->PipelineFn = [this] { return getPipeline(); };
  proxySrv_->onBlock = [this](std::string_view host, const analyzer::AnalysisResult& r,
                              std::string_view user) { onBlock(host, r, user); };
  proxySrv_->probeToken = probeToken_;
  if (opt_.proxyCreatedForTest) opt_.proxyCreatedForTest(*proxySrv_);

  const std::stop_token stop = stop_.get_token();
  if (folderUsable) {
    proxyTask_ = std::jthread([this, stop] { runProxy(stop); });
    trustTask_ = std::jthread([this, stop] { installCA(stop); });
  }

  pacServer_ = std::make_unique<capture::PACServer>(
      opt_.pacPort, capture::GeneratePAC(capture::AIDomains, opt_.proxyPort), probeToken_,
      opt_.pacRetryDelay);
  (void)pacServer_->Start();
  log::Printf("[engine] PAC sunucusu: {}", pacServer_->URL());

  serveControl();

  enforceTask_ = std::jthread([this, stop] { enforceLoop(stop); });
  cloudTask_ = std::jthread([this, stop] { cloudLoop(stop); });

  log::Printf("[engine] Corvane v{} aktif | koruma={}", kVersion, gofmt::Bool(protection_.load()));
  return {};
}

void Engine::Stop() {
  if (stopped_) return;
  stopped_ = true;
  stop_.request_stop();
  removeRedirection();
  if (pacServer_) pacServer_->Stop();
  if (proxySrv_) proxySrv_->Stop();
  for (std::jthread* t : {&proxyTask_, &trustTask_, &enforceTask_, &cloudTask_}) {
    if (t->joinable()) t->join();
  }
  log::Line("[engine] Durduruldu");
}

void Engine::serveControl() {
  control::Handler h{
      .StopProtection = [this] { return stopProtection(); },
      .StartProtection = [this] { return startProtection(); },
      .Status = [this] { return currentStatus(); },
      .ApplySettings = [this](const store::Settings& s) { return applySettings(s); },
      .ResetAdminPassword = [this](std::string_view pw) { return resetAdminPassword(pw); },
      .RecoveryChallenge = [this] { return recoveryChallenge(); },
      .Events = [this](
                    std::int64_t after,
                    const control::EventsViewer& viewer) { return events_.since(after, viewer); },
  };
  control::Credentials credentials{.loadState = [this] { return store_.Load(); },
                                   .registry = &registry()};
  control::ServerOptions serverOptions{.port = opt_.controlPort};
  if (opt_.identifyCaller) serverOptions.identifyCaller = opt_.identifyCaller;
  control_ = std::make_unique<control::Server>(
      std::make_unique<control::Routes>(std::move(h), std::move(credentials)),
      std::move(serverOptions));
  control_->Start();
  log::Printf("[engine] Yönetim API'si: 127.0.0.1:{}", opt_.controlPort);
}

void Engine::cloudLoop(std::stop_token stop) {
  do {
    cloudSync();
  } while (!WaitForStop(stop, opt_.cloudInterval));
}

void Engine::cloudSync() {
  MutexLock cloudLock(cloudMu_);
  store::LoadResult loaded = store_.Load();
  if (!loaded.Record || loaded.Record->DeviceToken.empty() || !cloud_) return;

  std::vector<Event> batch = events_.drain();
  auto reply = cloud_->Heartbeat(loaded.Record->DeviceToken, protection_.load(), kVersion,
                                 platform::HostName(), cloud::loggedOnUser(registry()), batch,
                                 stop_.get_token());
  if (!reply && reply.error().Is(cloud::ErrDeviceToken())) {
    // The console no longer knows this device: its events have nowhere to go.
    log::Line("[cloud] Cihaz kaydı panelde bulunamadı");
    static_cast<void>(persist([](store::State& s) { s.DeviceToken.clear(); }));
    return;
  }
  if (!reply) {
    events_.requeue(std::move(batch));
    // A heartbeat cut short by the engine's stop is no failure of the console.
    if (!stop_.stop_requested()) {
      log::Printf("[cloud] Heartbeat başarısız: {}", reply.error().message());
    }
    return;
  }

  const bool wanted = reply->Protection;
  const std::int64_t wish = wanted ? 1 : 2;
  const bool isNew = wish != loaded.Record->PanelProtection;
  // A failed save changes nothing here: the switch in memory still follows a new wish.
  static_cast<void>(persist([&](store::State& s) {
    s.PanelProtection = wish;
    if (isNew) s.ProtectionEnabled = wanted;
  }));
  if (!isNew) return;
  log::Printf("[cloud] Panel komutu: koruma={}", gofmt::Bool(wanted));
  protection_ = wanted;
  // Switching on is left to the enforcement loop, which writes the policies once the root is
  // trusted and the proxy answers; switching off takes them away at once.
  if (!wanted) removeRedirection();
}

uint16_t Engine::controlPort() const {
  if (!control_) return 0;
  auto port = control_->WaitListening(std::chrono::milliseconds(0));
  return port ? *port : 0;
}

void Engine::runProxy(std::stop_token stop) {
  for (;;) {
    Error err = proxySrv_->Start();
    if (stop.stop_requested()) return;
    log::Printf(
        "[engine] Proxy hatası: {} — yönlendirme kaldırılıyor, 10 sn sonra yeniden denenecek",
        err ? err.message() : std::string("proxy durdu"));
    removeRedirection();
    if (WaitForStop(stop, opt_.proxyRetryDelay)) return;
  }
}

void Engine::removePlantedRoots(const std::filesystem::path& caDir) {
  auto removed = capture::RemovePlantedRoots(rootStore(), caDir);
  if (!removed) {
    log::Printf("[engine] UYARI: güvenilmeyen kök sertifika depodan kaldırılamadı: {}",
                removed.error().message());
  } else if (*removed > 0) {
    log::Printf("[engine] Güvenilmeyen {} kök sertifika ROOT deposundan kaldırıldı", *removed);
  }
}

void Engine::removePredecessorRoots(const std::filesystem::path& currentCert) {
  std::ifstream in(currentCert, std::ios::binary);
  auto thumb = capture::CertThumbprint(std::string(std::istreambuf_iterator<char>(in), {}));
  if (!thumb) return;
  // Only once the new root is trusted: until then an older one may be all that guards.
  auto removed = capture::RemoveOwnRoots(rootStore(), *thumb);
  if (!removed) {
    log::Printf("[engine] UYARI: eski kök sertifikalar kaldırılamadı: {}",
                removed.error().message());
  } else if (*removed > 0) {
    log::Printf("[engine] Eski {} kök sertifika ROOT deposundan kaldırıldı", *removed);
  }
}

void Engine::installCA(std::stop_token stop) {
  const std::filesystem::path cert = PathFromText(proxy::CACertPath(PathText(caDir())));
  std::error_code ec;
  for (int i = 0; i < opt_.caWaitSteps && !std::filesystem::exists(cert, ec); ++i) {
    if (WaitForStop(stop, opt_.caWaitStep)) return;
  }
  if (!std::filesystem::exists(cert, ec)) {
    log::Printf("[engine] CA sertifikası bulunamadı: {}", cert.string());
    return;
  }
  writePublicCopy(cert, dataDir_ / "corvane-ca.cer");
  if (Error err = capture::InstallCA(rootStore(), cert)) {
    log::Printf("[engine] CA kurulamadı: {}", err.message());
  } else {
    log::Line("[engine] CA Windows ROOT deposuna eklendi/güncellendi");
  }
  if (capture::IsCACertInStore(rootStore(), cert)) {
    caTrusted_ = true;
    log::Line("[engine] CA doğrulandı: ROOT deposunda mevcut — koruma uygulanabilir");
    removePredecessorRoots(cert);
    if (canEnforce()) enforce();
  } else {
    caTrusted_ = false;
    log::Line(
        "[engine] UYARI: CA ROOT'ta doğrulanamadı — koruma uygulanmıyor, trafik serbest (siteler "
        "çalışmaya devam eder)");
  }
}

void Engine::enforceLoop(std::stop_token stop) {
  bool applied = false;
  do {
    if (canEnforce()) {
      enforce();
      applied = true;
    } else if (applied && protection_ && !proxyUp()) {
      log::Line("[engine] UYARI: proxy yanıt vermiyor — yönlendirme kaldırıldı");
      removeRedirection();
      applied = false;
    } else if (applied && protection_ && !pacUp()) {
      log::Line(
          "[engine] UYARI: otomatik yapılandırma sunucusu yanıt vermiyor — yönlendirme kaldırıldı");
      removeRedirection();
      applied = false;
    }
  } while (!WaitForStop(stop, opt_.enforceInterval));
}

void Engine::enforce() {
  MutexLock lock(redirectMu_);
  // Checked again under the lock: the probe before this call takes up to a second, and protection
  // may have been switched off, or the engine stopped, meanwhile.
  if (stop_.stop_requested() || !protection_ || !caTrusted_) return;
  capture::EnforceMachineProxy(registry(), pacURL());
}

void Engine::removeRedirection() {
  MutexLock lock(redirectMu_);
  capture::RemoveMachineProxy(registry(), pacURL());
}

bool Engine::proxyUp() {
  // A bare TCP connect would be answered by any program holding the port (or by a hung proxy's
  // listen backlog); only our own proxy knows this run's token.
  auto res = probeClient_->Do(
      {.method = "GET",
       .url = fmt::format("http://{}:{}{}", opt_.proxyHost, opt_.proxyPort, proxy::kProbePath),
       .headers = {{"Connection", "close"}}},
      opt_.probeTimeout);
  return res && res->status == 200 && res->body == probeToken_;
}

bool Engine::pacUp() {
  // Whoever holds the auto-config port decides where every browser sends its traffic: the
  // policies point there only while it is this run's own server.
  auto res = probeClient_->Do(
      {.method = "GET",
       .url = fmt::format("http://127.0.0.1:{}{}", opt_.pacPort, capture::kPACProbePath),
       .headers = {{"Connection", "close"}}},
      opt_.probeTimeout);
  return res && res->status == 200 && res->body == probeToken_;
}

bool Engine::canEnforce() {
  return protection_ && caTrusted_ && proxyUp() && pacUp();
}

void Engine::onBlock(std::string_view host, const analyzer::AnalysisResult& result,
                     std::string_view user) {
  events_.add(host, result, user);
}

StatusResponse Engine::currentStatus() {
  StatusResponse s;
  s.running = true;
  s.protection = protection_;
  store::LoadResult loaded = store_.Load();
  s.settings = loaded.Record ? loaded.Record->Settings : store::DefaultSettings();
  s.version = std::string(kVersion);
  return s;
}

Error Engine::startProtection() {
  protection_ = true;
  if (canEnforce()) enforce();
  return persist([](store::State& s) { s.ProtectionEnabled = true; });
}

Error Engine::stopProtection() {
  protection_ = false;
  removeRedirection();
  return persist([](store::State& s) { s.ProtectionEnabled = false; });
}

Error Engine::applySettings(const store::Settings& settings) {
  rebuildPipeline(settings);
  return persist([&](store::State& s) { s.Settings = settings; });
}

Error Engine::resetAdminPassword(std::string_view password) {
  auto hashed = secure::HashPassword(password);
  if (!hashed) return hashed.error();
  {
    MutexLock lock(recoveryMu_);
    recovery_ = secure::RandomHex(8);
  }
  return persist([&](store::State& s) {
    s.AdminHash = hashed->Hash;
    s.AdminSalt = hashed->Salt;
  });
}

std::string Engine::recoveryChallenge() const {
  MutexLock lock(recoveryMu_);
  return recovery_;
}

store::State Engine::loadOrInitState() {
  store_.RemoveStaleTemporaries();
  store::LoadResult loaded = store_.Load();
  if (loaded.Record && !loaded.Err) {
    if (loaded.SignedUnderOldKey) {
      if (Error err = store_.Save(*loaded.Record)) {
        log::Printf("[engine] Durum dosyası yeni anahtarla imzalanamadı: {}", err.message());
      }
    }
    return *loaded.Record;
  }
  if (loaded.Record && loaded.Err.Is(store::ErrIntegrity())) {
    log::Line("[engine] UYARI: durum dosyası değiştirilmiş — koruma zorunlu açık");
    store::State s = *loaded.Record;
    s.ProtectionEnabled = true;
    return s;
  }
  store::State s;
  s.InstallID = secure::RandomHex(8);
  s.InstalledAt = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  s.ProtectionEnabled = true;
  s.Settings = store::DefaultSettings();
  (void)store_.Save(s);
  return s;
}

Error Engine::persist(const std::function<void(store::State&)>& change) {
  MutexLock lock(mu_);
  store::LoadResult loaded = store_.Load();
  if (!loaded.Record) return loaded.Err;
  change(*loaded.Record);
  return store_.Save(*loaded.Record);
}

}  // namespace corvane::engine
