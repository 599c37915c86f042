// What a new host costs the proxy before its first handshake: minting its leaf, beside the
// signature alone (the floor) and a leaf found in the cache.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "mitm/leaf_minter.h"
#include "mitm/root_ca.h"

namespace {

namespace fs = std::filesystem;
using corvane::mitm::LeafMinter;
using corvane::mitm::RootCA;

std::shared_ptr<const RootCA> benchRoot() {
  static const std::shared_ptr<const RootCA> root = [] {
    const fs::path dir = fs::temp_directory_path() / "corvane-leaf-mint-bench";
    fs::remove_all(dir);
    auto loaded = RootCA::LoadOrCreate(dir);
    if (!loaded) std::abort();
    return *loaded;
  }();
  return root;
}

void BM_MintNewHost(benchmark::State& state) {
  LeafMinter minter(benchRoot(), 0);  // nothing cached: every call mints
  int i = 0;
  for (auto _ : state) {
    auto leaf = minter.For("h" + std::to_string(i++) + ".example.com");
    if (!leaf) state.SkipWithError("mint failed");
    benchmark::DoNotOptimize(leaf);
  }
}
BENCHMARK(BM_MintNewHost);

void BM_CachedHost(benchmark::State& state) {
  LeafMinter minter(benchRoot());
  (void)minter.For("chatgpt.com");
  for (auto _ : state) benchmark::DoNotOptimize(minter.For("chatgpt.com"));
}
BENCHMARK(BM_CachedHost);

// One ECDSA P-256 signature over a certificate-sized message with the root's key.
void BM_SignatureAlone(benchmark::State& state) {
  EVP_PKEY* key = benchRoot()->Key();
  const std::string message(600, 'x');
  unsigned char sig[128];
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t len = sizeof sig;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()),
                   message.size());
    EVP_MD_CTX_free(ctx);
    benchmark::DoNotOptimize(sig);
  }
}
BENCHMARK(BM_SignatureAlone);

}  // namespace

BENCHMARK_MAIN();
