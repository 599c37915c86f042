// The engine against real parts on loopback: the intercepting proxy, the auto-config server, the
// state file in a temporary folder. The registry is the in-memory one and the ROOT store a small
// stand-in of the same interface, so the fail-open decisions can be watched from outside.
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "capture/root_trust.h"
#include "common/codec.h"
#include "common/log.h"
#include "engine_fixture.h"
#include "mitm/root_ca.h"
#include "net/http_client.h"
#include "platform/memory_registry.h"
#include "platform/registry.h"
#include "platform/root_store.h"
#include "platform/test_paths.h"
#include "proxy/server.h"
#include "secure/install_settings.h"
#include "secure/password.h"
#include "secure/signing.h"
#include "store/envelope.h"
#include "store/state.h"
#include "store/store.h"

namespace corvane::engine {
namespace {

using namespace std::chrono_literals;
using namespace testing;
namespace asio = boost::asio;

size_t indexOf(const std::vector<std::string>& lines, std::string_view needle) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(needle) != std::string::npos) return i;
  }
  return lines.size();
}

TEST(Engine, GuardsOnceTrustedAndRemovesTheRedirectionWhenItStops) {
  Fixture f;
  log::LogCapture logs;
  Engine e(f.opt);
  ASSERT_FALSE(e.Start());

  // One enforcement pass after the trust step: the policies point at our auto-config file.
  ASSERT_TRUE(eventually([&] { return chromePacURL(*f.reg) == f.pacURL(); }));
  EXPECT_TRUE(e.caTrusted());
  EXPECT_TRUE(e.proxyUp());

  // A new state was written with protection on and a fresh install id.
  store::LoadResult loaded = f.stateStore().Load();
  ASSERT_TRUE(loaded.Record.has_value());
  EXPECT_FALSE(loaded.Err);
  EXPECT_TRUE(loaded.Record->ProtectionEnabled);
  EXPECT_EQ(loaded.Record->InstallID.size(), 16u);

  // The auto-config file sends AI hosts to this proxy.
  net::Client client;
  auto pac = client.Do({.url = f.pacURL()}, 5s);
  ASSERT_TRUE(pac) << pac.error().message();
  EXPECT_NE(pac->body.find("PROXY 127.0.0.1:" + std::to_string(f.opt.proxyPort) + "; DIRECT"),
            std::string::npos);

  // Protection off removes the policies at once and is saved; on writes them again.
  ASSERT_FALSE(e.stopProtection());
  EXPECT_EQ(chromePacURL(*f.reg), "");
  EXPECT_FALSE(f.stateStore().Load().Record->ProtectionEnabled);
  ASSERT_FALSE(e.startProtection());
  EXPECT_EQ(chromePacURL(*f.reg), f.pacURL());

  e.Stop();
  EXPECT_EQ(chromePacURL(*f.reg), "");
  const auto lines = logs.Lines();
  const size_t pacLine = indexOf(lines, "[engine] PAC sunucusu: " + f.pacURL());
  const size_t up = indexOf(lines, "[engine] Corvane v2.2 aktif | koruma=true");
  const size_t trusted = indexOf(lines, "[engine] CA doğrulandı: ROOT deposunda mevcut");
  const size_t stopped = indexOf(lines, "[engine] Durduruldu");
  EXPECT_LT(pacLine, up);
  EXPECT_LT(up, stopped);
  EXPECT_LT(trusted, stopped);
  EXPECT_EQ(stopped, lines.size() - 1);
  EXPECT_EQ(indexOf(lines, "Proxy hatası"), lines.size()) << "a clean stop logs no proxy error";
}

TEST(Engine, AProxyThatDiesTakesTheRedirectionWithIt) {
  Fixture f;
  proxy::Server* proxyServer = nullptr;
  f.opt.proxyCreatedForTest = [&](proxy::Server& s) { proxyServer = &s; };
  log::LogCapture logs;
  Engine e(f.opt);
  ASSERT_FALSE(e.Start());
  ASSERT_TRUE(eventually([&] { return chromePacURL(*f.reg) == f.pacURL(); }));

  // The proxy ends behind the engine's back; browsers must not stay pointed at nothing.
  ASSERT_NE(proxyServer, nullptr);
  proxyServer->Stop();
  EXPECT_TRUE(eventually([&] { return chromePacURL(*f.reg).empty(); }, 20s));
  EXPECT_TRUE(logs.Contains("[engine] Proxy hatası"));
  // Later enforcement passes find no proxy and leave the policies removed.
  std::this_thread::sleep_for(4 * f.opt.enforceInterval);
  EXPECT_EQ(chromePacURL(*f.reg), "");
  e.Stop();
}

TEST(Engine, AnUntrustedRootNeverRedirects) {
  Fixture f(/*trusting=*/false);
  log::LogCapture logs;
  Engine e(f.opt);
  ASSERT_FALSE(e.Start());
  ASSERT_TRUE(
      eventually([&] { return logs.Contains("[engine] UYARI: CA ROOT'ta doğrulanamadı"); }));
  std::this_thread::sleep_for(3 * f.opt.enforceInterval);
  EXPECT_FALSE(e.caTrusted());
  EXPECT_EQ(chromePacURL(*f.reg), "");
  // The probe's one second can pass on a loaded machine; the proxy must answer one of them.
  EXPECT_TRUE(eventually([&] { return e.proxyUp(); }))
      << "the proxy still serves; only the redirection is withheld";
  e.Stop();
}

TEST(Engine, AForeignProgramOnTheProxyPortIsNoProxy) {
  Fixture f;
  asio::io_context io;
  auto foreign = std::make_unique<asio::ip::tcp::acceptor>(
      io, asio::ip::tcp::endpoint{asio::ip::make_address("127.0.0.1"),
                                  static_cast<unsigned short>(f.opt.proxyPort)});
  log::LogCapture logs;
  Engine e(f.opt);
  ASSERT_FALSE(e.Start());
  // The listen fails and is retried; a program holding the port answers no probe, so nothing is
  // redirected to it.
  ASSERT_TRUE(eventually([&] { return logs.Contains("[engine] Proxy hatası:"); }));
  EXPECT_FALSE(e.proxyUp());
  std::this_thread::sleep_for(3 * f.opt.enforceInterval);
  EXPECT_EQ(chromePacURL(*f.reg), "");

  // Once the port is free the next attempt serves and the loop guards.
  foreign.reset();
  EXPECT_TRUE(eventually([&] { return chromePacURL(*f.reg) == f.pacURL(); }));
  e.Stop();
  EXPECT_EQ(chromePacURL(*f.reg), "");
}

TEST(Engine, StartsWithTheStateItFinds) {
  // Protection off in a good state: everything serves, nothing is redirected.
  {
    Fixture f;
    store::State s;
    s.InstallID = "0123456789abcdef";
    s.ProtectionEnabled = false;
    s.Settings = store::DefaultSettings();
    ASSERT_FALSE(f.stateStore().Save(s));
    log::LogCapture logs;
    Engine e(f.opt);
    ASSERT_FALSE(e.Start());
    EXPECT_FALSE(e.active());
    ASSERT_TRUE(eventually([&] { return e.caTrusted(); }));
    std::this_thread::sleep_for(3 * f.opt.enforceInterval);
    EXPECT_EQ(chromePacURL(*f.reg), "");
    EXPECT_TRUE(logs.Contains("[engine] Corvane v2.2 aktif | koruma=false"));
    e.Stop();
  }
  // An edited state: a warning, and protection forced on whatever the file says.
  {
    Fixture f;
    store::State s;
    s.InstallID = "0123456789abcdef";
    s.ProtectionEnabled = true;
    s.Settings = store::DefaultSettings();
    ASSERT_FALSE(f.stateStore().Save(s));
    const auto file = f.opt.dataDir / "state.json";
    std::string text;
    {
      std::ifstream in(file, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), {});
    }
    const size_t at = text.find("\"protection_enabled\":true");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 25, "\"protection_enabled\":false");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;

    log::LogCapture logs;
    Engine e(f.opt);
    ASSERT_FALSE(e.Start());
    EXPECT_TRUE(e.active());
    EXPECT_TRUE(logs.Contains("[engine] UYARI: durum dosyası değiştirilmiş — koruma zorunlu açık"));
    EXPECT_TRUE(logs.Contains("[engine] Corvane v2.2 aktif | koruma=true"));
    e.Stop();
  }
}

TEST(Engine, SettingsAndPasswordResetGoThroughTheStateFile) {
  Fixture f;
  Engine e(f.opt);
  ASSERT_FALSE(e.Start());
  store::Settings s = store::DefaultSettings();
  s.LLMEnabled = false;
  s.LLMTimeout = 7;
  ASSERT_FALSE(e.applySettings(s));
  EXPECT_EQ(f.stateStore().Load().Record->Settings.LLMTimeout, 7);
  EXPECT_FALSE(e.currentStatus().settings.LLMEnabled);

  const std::string before = e.recoveryChallenge();
  ASSERT_FALSE(e.resetAdminPassword("Yeni-Parola1"));
  EXPECT_NE(e.recoveryChallenge(), before) << "a used recovery code can never match again";
  EXPECT_TRUE(f.stateStore().Load().Record->AdminHash.starts_with(secure::kAdminHashPrefix));
  e.Stop();
}

}  // namespace
}  // namespace corvane::engine

namespace corvane::engine {
namespace {

using namespace testing;

// The installation's DetectionProfile value picks the tables the engine analyses with; anything
// but a known name keeps the standard profile and says so in the log.
TEST(Engine, TheInstallationChoosesTheDetectionProfile) {
  // A private key header alone: the enhanced profile blocks it, the standard one has no row for it.
  const std::string prompt = "Bu anahtar neden çalışmıyor?\n-----BEGIN OPENSSH PRIVATE KEY-----\n";
  struct Case {
    const char* value;  // nullptr: no value written
    bool blocked;
    bool warned;
  };
  for (const Case c : {Case{nullptr, false, false}, Case{"standard", false, false},
                       Case{"enhanced", true, false}, Case{"Enhanced", false, true}}) {
    SCOPED_TRACE(c.value ? c.value : "(none)");
    Fixture f;
    if (c.value) {
      auto key = f.reg->CreateKey(platform::RegRoot::HKLM, secure::kInstallSettingsKey,
                                  platform::RegAccess::ReadWrite);
      ASSERT_TRUE(key);
      ASSERT_FALSE((*key)->SetString(secure::kDetectionProfileValue, c.value));
    }
    log::LogCapture logs;
    Engine e(f.opt);
    ASSERT_FALSE(e.Start());
    // As in the tests above: the engine settles (its root trusted) before it is stopped.
    ASSERT_TRUE(eventually([&] { return e.caTrusted(); }));
    EXPECT_EQ(e.getPipeline()->Analyze(prompt, std::stop_token()).IsBlocked, c.blocked);
    EXPECT_EQ(logs.Contains("[engine] Bilinmeyen algılama profili 'Enhanced', standart profil "
                            "kullanılıyor."),
              c.warned);
    e.Stop();
  }
}

}  // namespace
}  // namespace corvane::engine

namespace corvane::engine::testing {
namespace {

[[maybe_unused]] std::string readText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A standard user made the data folder before installation and put their own root key pair in
// it, which an earlier version then trusted: the engine must neither load that key nor leave its
// certificate trusted, and must guard with a root of its own.
TEST(Engine, ARootPlantedInAForeignFolderIsNeverLoadedAndLeavesTheStore) {
#ifdef _WIN32
  GTEST_SKIP() << "the emulator keeps no file owners; the rule itself is tested over descriptors";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "planting a foreign owner needs root";
  Fixture f;
  platform::testing::TempDir elsewhere;
  ASSERT_FALSE(mitm::LoadOrCreateRoot(elsewhere.path()));
  const std::filesystem::path planted = f.opt.dataDir / "ca";
  std::filesystem::create_directories(planted);
  for (const char* name : {"corvane-ca.pem", "corvane-ca-cert.pem"}) {
    std::filesystem::copy_file(elsewhere.path() / name, planted / name);
  }
  auto plantedThumb = capture::CertThumbprint(readText(planted / "corvane-ca-cert.pem"));
  ASSERT_TRUE(plantedThumb);
  f.roots.AddThumbprint(*plantedThumb);
  ASSERT_EQ(::chown(f.opt.dataDir.c_str(), 65534, 65534), 0);

  Engine e(f.opt);
  ASSERT_FALSE(e.Start());
  ASSERT_TRUE(eventually([&] { return e.caTrusted(); }));
  auto ours = capture::CertThumbprint(readText(planted / "corvane-ca-cert.pem"));
  ASSERT_TRUE(ours);
  EXPECT_NE(*ours, *plantedThumb);
  auto listing = f.roots.List();
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->find(*plantedThumb), std::string::npos) << *listing;
  EXPECT_NE(listing->find(*ours), std::string::npos);
  e.Stop();
#endif
}

// An installation from before the state key: its file, signed with the key derived from the
// machine identifier, is taken over once (the administrator's verifier with it) and signed again
// under the new key; a file forged the old way afterwards gives nothing.
TEST(Engine, AStateSignedTheOldWayCarriesOverOnce) {
  Fixture f;
  store::State s;
  s.InstallID = "0123456789abcdef";
  s.ProtectionEnabled = false;
  s.AdminHash = std::string(64, 'a');
  s.AdminSalt = std::string(32, 'b');
  s.Settings = store::DefaultSettings();
  auto oldSigned = [&](const store::State& state) {
    const std::string body = store::MarshalState(state);
    unsigned char mac[32];
    unsigned int len = 0;
    const std::string key = secure::legacySignKey(*f.reg);
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(body.data()), body.size(), mac, &len);
    return store::MarshalEnvelope(
        body, codec::HexEncode(std::string_view(reinterpret_cast<const char*>(mac), len)));
  };
  std::filesystem::create_directories(f.opt.dataDir);
  std::ofstream(f.opt.dataDir / "state.json", std::ios::binary) << oldSigned(s);

  {
    Engine e(f.opt);
    ASSERT_FALSE(e.Start());
    EXPECT_FALSE(e.active());
    e.Stop();
  }
  store::LoadResult after = f.stateStore().Load();
  EXPECT_FALSE(after.Err);
  EXPECT_FALSE(after.SignedUnderOldKey);
  ASSERT_TRUE(after.Record);
  EXPECT_EQ(after.Record->AdminHash, s.AdminHash);

  store::State forged = s;
  forged.AdminHash = std::string(64, 'c');
  std::ofstream(f.opt.dataDir / "state.json", std::ios::binary | std::ios::trunc)
      << oldSigned(forged);
  store::LoadResult refused = f.stateStore().Load();
  EXPECT_TRUE(refused.Err.Is(store::ErrIntegrity()));
  ASSERT_TRUE(refused.Record);
  EXPECT_EQ(refused.Record->AdminHash, "");
  EXPECT_TRUE(refused.Record->ProtectionEnabled);
}

// A program that holds the auto-config port when the engine starts would serve every browser's
// auto-config file: no policy may point there until the port is the engine's own.
TEST(Engine, ASquattedAutoConfigPortGetsNoPolicy) {
  Fixture f;
  asio::io_context io;
  auto squatter = std::make_unique<asio::ip::tcp::acceptor>(
      io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                  static_cast<unsigned short>(f.opt.pacPort)));
  Engine e(f.opt);
  ASSERT_FALSE(e.Start());
  ASSERT_TRUE(eventually([&] { return e.caTrusted(); }));
  // Several enforcement rounds pass with the proxy up and the root trusted.
  std::this_thread::sleep_for(5 * f.opt.enforceInterval);
  EXPECT_EQ(chromePacURL(*f.reg), "");

  squatter.reset();
  EXPECT_TRUE(eventually([&] { return chromePacURL(*f.reg) == f.pacURL(); }));
  e.Stop();
}

}  // namespace
}  // namespace corvane::engine::testing
