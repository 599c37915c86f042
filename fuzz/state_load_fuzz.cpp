// The state file's reading on arbitrary bytes: Load must give one of its three outcomes and never
// crash, and a record it returns must survive a save and load unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "platform/memory_registry.h"
#include "store/store.h"

namespace {

using corvane::store::LoadResult;
using corvane::store::Store;

struct Fixture {
  std::unique_ptr<corvane::platform::Registry> registry = corvane::platform::NewMemoryRegistry();
  std::filesystem::path dir;
  Fixture() {
    const std::filesystem::path base =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    dir = base / ("corvane-state-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fx;
  const Store store(fx.dir, *fx.registry);
  {
    std::ofstream out(store.FilePath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const LoadResult r = store.Load();
  if (!r.Record) {
    if (!r.Err) std::abort();  // no record always comes with a reason
    return 0;
  }
  if (r.Err && !r.Err.Is(corvane::store::ErrIntegrity())) std::abort();
  // A record read from anything must save and read back as itself, validly signed.
  if (store.Save(*r.Record)) std::abort();
  const LoadResult again = store.Load();
  if (again.Err || !again.Record || !(*again.Record == *r.Record)) std::abort();
  return 0;
}
