// The state file "state.json" in the data folder: signed load and atomic save. One process-wide
// lock is held across each load and each save, so within one process a read never sees a
// half-written file and two saves never interleave; between processes the rename makes every
// save appear whole.
#pragma once

#include <filesystem>
#include <optional>

#include "common/error.h"
#include "platform/atomic_file.h"
#include "platform/registry.h"
#include "store/state.h"

namespace corvane::store {

// The file parses but its signature does not match, or it is no state file at all. Recognised
// by identity (Error::Is), never by its text.
const Error& ErrIntegrity();

// Three outcomes: a record and no error (good file); no record and the read error (missing or
// unreadable) or ErrIntegrity() (not a state file); a record and ErrIntegrity() (signature does
// not match: edited, copied from another machine, forged by someone without the state key). A
// record that fails its check carries nothing of the file but its installation identity: no
// verifier, no console credential, no model address, default settings, protection on; whoever
// saves it next saves those defaults.
struct LoadResult {
  std::optional<State> Record;
  Error Err;
  // The file was signed the way earlier versions signed, accepted once while the state key was
  // being made: a caller that may write saves the record again, under the key.
  bool SignedUnderOldKey = false;
};

// What a record that failed its check still tells: its installation identity.
State KeptOfUncheckedRecord(const State& record);

class Store {
 public:
  // dataDir holds the file; the registry gives the signing key's machine identifier and prefix.
  Store(std::filesystem::path dataDir, platform::Registry& registry,
        platform::FileSteps& steps = platform::SystemFileSteps());

  // The product's store: secure::DataDir() and the machine's registry.
  static Store Default();

  LoadResult Load() const;
  // Serialises, signs and replaces the file crash-safely (platform/atomic_file.h), creating the
  // data folder (0700 on POSIX) first. The file gets the folder's rights (0600 on POSIX). On any
  // failure the old file is untouched.
  Error Save(const State& state) const;
  // Removes the temporary files that saves cut short by a crash left beside the file.
  void RemoveStaleTemporaries() const;

  const std::filesystem::path& Dir() const { return dir_; }
  std::filesystem::path FilePath() const { return dir_ / "state.json"; }

 private:
  std::filesystem::path dir_;
  platform::Registry* registry_;
  platform::FileSteps* steps_;
};

}  // namespace corvane::store
