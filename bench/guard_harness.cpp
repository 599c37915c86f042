// The proxy benchmark's server side: a fake AI service (HTTPS, certificate from a test root made
// at start-up) and our intercepting proxy with the inspection hook over the product's pipeline
// (pattern and rule layers on, model off), wired so that the AI host names reach the fake
// service. The load client and the scripts find what they need in the output directory:
//   ca.pem, server.pem, server.key   the test root and the fake service's certificate and key
//   upstream.env                     upstream=127.0.0.1:<port>
//   proxy.env                        proxy=127.0.0.1:<port>, root=<our root certificate>, pid=,
//                                    uninspected=<a host the proxy relays to the fake service
//                                    without inspecting, as for any host that is not an AI one>
// Roles: "both" (default, one process), "upstream" or "proxy" (the proxy reads ca.pem and
// upstream.env from the directory), so that the proxy's memory can be read from a process of its
// own. Serves until SIGINT or SIGTERM.
// For the browser check (scripts/browser-guard.sh):
//   --pages   the fake service plays a chat front-end whose form posts itself and appends every
//             POST body it receives to received.log (upstream.env: received=<path>)
//   --pac     the product's auto-config server for the proxy's port on a free loopback port
//             (proxy.env: pac=<url>)
// For the soak (scripts/soak-proxy.sh): --conn-limits PERUSER:TOTAL replaces the proxy's
// connection caps, so that the cost of many idle connections can be measured past them.
//
//   guard_harness --dir /tmp/b [--role both|upstream|proxy] [--upstream-threads 2] [--pages]
//                 [--pac] [--conn-limits 256:2048]
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analyzer/pipeline.h"
#include "bench_support.h"
#include "bench_upstream.h"
#include "capture/domains.h"
#include "capture/pac.h"
#include "capture/pac_server.h"
#include "common/heap_tuning.h"
#include "net/test_pki.h"  // tests/net, built in (no GoogleTest)
#include "net/tls_trust.h"
#include "proxy/server.h"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

// The AI hosts the load client uses, plus the distinct names for the first-request runs.
constexpr int kFreshHosts = 512;
const std::vector<std::string> kAIHosts = {"api.openai.com", "chatgpt.com", "api.anthropic.com",
                                           "claude.ai", "gemini.google.com"};

// Not an AI host, so the inspection hook lets its requests through unread: the relay's own cost.
const std::string kUninspectedHost = "uninspected.bench.test";

std::string freshHost(int i) {
  // Appended rather than "f" + to_string(i): g++ 12 warns falsely (-Wrestrict) on the latter
  // once inlined into main.
  std::string host = "f";
  host += std::to_string(i);
  host += ".bench.test";
  return host;
}

int usage() {
  std::cerr << "usage: guard_harness --dir DIR [--role both|upstream|proxy] "
               "[--upstream-threads N] [--pages] [--pac] [--conn-limits PERUSER:TOTAL]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  corvane::TuneHeapForLongRunningProxy();  // as the product's own entry does
  std::string dirArg, role = "both";
  int upstreamThreads = 2;
  bool pages = false, pac = false;
  std::optional<mitm::ConnectionLimits> connLimits;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--pages") {
      pages = true;
      continue;
    }
    if (a == "--pac") {
      pac = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    if (a == "--dir") {
      dirArg = argv[++i];
    } else if (a == "--role") {
      role = argv[++i];
    } else if (a == "--upstream-threads") {
      upstreamThreads = std::stoi(argv[++i]);
    } else if (a == "--conn-limits") {
      const std::string v = argv[++i];
      const size_t colon = v.find(':');
      if (colon == std::string::npos) return usage();
      connLimits = mitm::ConnectionLimits{.perUser = std::stoul(v.substr(0, colon)),
                                          .total = std::stoul(v.substr(colon + 1))};
    } else {
      return usage();
    }
  }
  if (dirArg.empty() || (role != "both" && role != "upstream" && role != "proxy")) return usage();
  const fs::path dir = fs::absolute(dirArg);
  fs::create_directories(dir);

  // Blocked before any thread starts, so that only sigwait below sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::unique_ptr<bench::BenchUpstream> upstream;
  std::string upstreamAddr;
  std::string caPem;
  if (role != "proxy") {
    std::vector<std::string> sans = {"DNS:*.bench.test", "DNS:localhost", "IP:127.0.0.1"};
    for (const auto& h : kAIHosts) sans.push_back("DNS:" + h);
    const nettest::TestPki pki = nettest::MakeTestPki(sans);
    caPem = pki.rootPem;
    const fs::path received = dir / "received.log";
    if (pages) {
      std::error_code ec;
      fs::remove(received, ec);  // only this run's requests count
    }
    upstream = std::make_unique<bench::BenchUpstream>(
        pki.serverCertPem, pki.serverKeyPem, upstreamThreads, pages ? received.string() : "");
    upstreamAddr = "127.0.0.1:" + std::to_string(upstream->port());
    std::string upstreamEnv = "upstream=" + upstreamAddr + "\n";
    if (pages) upstreamEnv += "received=" + received.string() + "\n";
    if (!bench::WriteFileWhole(dir / "ca.pem", pki.rootPem) ||
        !bench::WriteFileWhole(dir / "server.pem", pki.serverCertPem + pki.rootPem) ||
        !bench::WriteFileWhole(dir / "server.key", pki.serverKeyPem) ||
        !bench::WriteFileWhole(dir / "upstream.env", upstreamEnv)) {
      std::cerr << "guard_harness: cannot write to " << dir << "\n";
      return 1;
    }
    std::cout << "upstream=" << upstreamAddr << "\nca=" << (dir / "ca.pem").string() << std::endl;
  } else {
    caPem = bench::ReadFileWhole(dir / "ca.pem");
    upstreamAddr = bench::EnvValue(bench::ReadFileWhole(dir / "upstream.env"), "upstream");
    if (caPem.empty() || upstreamAddr.empty()) {
      std::cerr << "guard_harness: no ca.pem / upstream.env in " << dir << "\n";
      return 1;
    }
  }

  proxy::Server server;
  std::jthread serving;
  std::optional<capture::PACServer> pacServer;
  if (role != "upstream") {
    server.host = "127.0.0.1";
    server.port = 0;
    server.CAPath = (dir / "corvane-ca").string();
    server.pipeline = analyzer::NewPipeline(
        analyzer::PipelineOptions{.regexEnabled = true, .rulesEnabled = true, .llmEnabled = false});
    server.Active = [] { return true; };
    server.upstreamTrust = net::TlsTrust{.caPem = caPem};
    for (const auto& h : kAIHosts) server.resolveForTest[h] = upstreamAddr;
    for (int i = 0; i < kFreshHosts; ++i) server.resolveForTest[freshHost(i)] = upstreamAddr;
    server.resolveForTest[kUninspectedHost] = upstreamAddr;
    // The stand-in upstream listens on loopback, where the product relays only AI hosts.
    server.allowPrivateTargetsForTest = true;
    if (connLimits) server.connectionLimits = *connLimits;
    serving = std::jthread([&server] {
      Error err = server.Start();
      std::cerr << "guard_harness: proxy ended: " << err.message() << std::endl;
    });
    const Result<std::string> proxyListening = server.WaitListening(std::chrono::seconds(10));
    if (!proxyListening) {
      std::cerr << "guard_harness: the proxy did not start listening: "
                << proxyListening.error().message() << "\n";
      server.Stop();
      return 1;
    }
    const std::string& addr = *proxyListening;
    const std::string root = proxy::CACertPath(server.CAPath);
    std::string env = "proxy=" + addr + "\nroot=" + root + "\npid=" + std::to_string(getpid()) +
                      "\nuninspected=" + kUninspectedHost + "\n";
    if (pac) {
      // The file the product serves, for this proxy's port and the product's AI host table.
      const int proxyPort = std::stoi(addr.substr(addr.rfind(':') + 1));
      pacServer.emplace(0, capture::GeneratePAC(capture::AIDomains, proxyPort));
      (void)pacServer->Start();  // never fails; the outcome is WaitListening's
      if (Result<uint16_t> listening = pacServer->WaitListening(); !listening) {
        std::cerr << "guard_harness: the auto-config server did not start: "
                  << listening.error().message() << "\n";
        server.Stop();
        return 1;
      }
      env += "pac=" + pacServer->URL() + "\n";
    }
    if (!bench::WriteFileWhole(dir / "proxy.env", env)) {
      std::cerr << "guard_harness: cannot write to " << dir << "\n";
      server.Stop();
      return 1;
    }
    std::cout << env << std::flush;
  }

  int sig = 0;
  sigwait(&signals, &sig);
  if (pacServer) pacServer->Stop();
  if (role != "upstream") server.Stop();
  return 0;
}
