// Saves the state in a folder over and over, each time with the next version in InstalledAt,
// until it is killed: the durability test kills it at random moments and reads what is left.
//   store_child <data dir>                                (Windows: the system registry signs)
//   store_child <data dir> <registry dir> <machine-id file>   (elsewhere: a file registry)
#include <cstdlib>
#include <string>

#include "common/path_text.h"
#include "platform/registry.h"
#include "store/store.h"

#ifndef _WIN32
#include "platform/posix/file_registry.h"
#endif

int main(int argc, char** argv) {
  using namespace corvane;
#ifdef _WIN32
  if (argc != 2) return 2;
  platform::Registry& registry = platform::SystemRegistry();
#else
  if (argc != 4) return 2;
  platform::FileRegistry registry({.Dir = argv[2], .MachineIdFile = argv[3], .CurrentUserSid = {}});
#endif
  store::Store store(PathFromText(argv[1]), registry);
  store::LoadResult loaded = store.Load();
  if (!loaded.Record) return 3;
  store::State state = *loaded.Record;
  for (;;) {
    ++state.InstalledAt;
    if (store.Save(state)) return 4;
  }
}
