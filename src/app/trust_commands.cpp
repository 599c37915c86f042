#include "app/trust_commands.h"

#include <ostream>
#include <system_error>

#include "capture/root_trust.h"
#include "common/path_text.h"
#include "mitm/root_ca.h"
#include "platform/root_store.h"
#include "proxy/server.h"
#include "secure/folder_rights.h"

namespace corvane::app {
namespace {

std::filesystem::path caDirOf(const Machine& m) {
  return m.dataDir / "ca";
}

std::filesystem::path caCertOf(const Machine& m) {
  return PathFromText(proxy::CACertPath(PathText(caDirOf(m))));
}

}  // namespace

int SelftestCA(Streams io, const Machine& m, platform::RootStore& store) {
  if (Error err = secure::ProtectDataDir(m.dataDir, *m.runner)) {
    io.out << "UYARI: ProtectDataDir: " << err.message() << "\n";
  }
  const std::filesystem::path caDir = caDirOf(m);
  io.out << "CA dizini: " << PathText(caDir) << "\n";
  if (Error err = mitm::LoadOrCreateRoot(caDir)) {
    io.out << "HATA: CA olusturulamadi: " << err.message() << "\n";
    return 1;
  }
  const std::filesystem::path cert = caCertOf(m);
  io.out << "CA sertifikasi: " << PathText(cert) << "\n";
  if (Error err = capture::InstallCA(store, cert)) {
    io.out << "HATA: certutil addstore basarisiz: " << err.message() << "\n";
    return 1;
  }
  if (capture::IsCACertInStore(store, cert)) {
    io.out << "SONUC: CA ROOT deposunda DOGRULANDI (guven zinciri calisiyor)\n";
    return 0;
  }
  io.out << "SONUC: CA ROOT deposunda BULUNAMADI (certutil calismadi)\n";
  return 2;
}

int UninstallCleanup(Streams io, const Machine& m, platform::RootStore& store) {
  bool failed = false;
  std::error_code ec;
  // The public copy holds the same certificate: it names the root when the CA folder is gone.
  std::filesystem::path cert = caCertOf(m);
  if (!std::filesystem::exists(cert, ec)) cert = m.dataDir / "corvane-ca.cer";
  if (std::filesystem::exists(cert, ec)) {
    if (Error err = capture::RemoveCA(store, cert)) {
      io.err << "HATA: kok sertifika ROOT deposundan kaldirilamadi: " << err.message() << "\n";
      failed = true;
    }
  }
  // Every root this product made, the current one and any predecessor a renewal left behind.
  if (auto removed = capture::RemoveOwnRoots(store, ""); !removed) {
    io.err << "HATA: eski kok sertifikalar ROOT deposundan kaldirilamadi: "
           << removed.error().message() << "\n";
    failed = true;
  }
  std::filesystem::remove_all(caDirOf(m), ec);
  if (ec) {
    io.err << "HATA: CA dizini silinemedi: " << ec.message() << "\n";
    failed = true;
  }
  if (failed) return 1;
  io.out << "Kok sertifika kaldirildi.\n";
  return 0;
}

}  // namespace corvane::app
