// The commands about the machine's trust in the proxy's root certificate: "selftest-ca" creates
// the root, trusts it and reports whether the trust took; "uninstall-cleanup", run by the
// uninstaller, takes the root out of the machine store and deletes its key, so that no trusted
// interception root outlives the product with its key on disk.
#pragma once

#include "app/commands.h"
#include "app/setup_commands.h"

namespace corvane::platform {
class RootStore;
}

namespace corvane::app {

// Every line on standard output; exit code 0 when the root is found in the store afterwards, 2
// when it is not, 1 when it cannot be created or added.
int SelftestCA(Streams io, const Machine& machine, platform::RootStore& store);

// Takes the root (the CA folder's certificate, else the public copy) out of the store and deletes
// the CA folder; the rest of the data folder stays. The folder goes even when the store refuses:
// a root whose key is gone can sign nothing. Exit code 0, or 1 with "HATA:" lines on standard
// error when either step failed.
int UninstallCleanup(Streams io, const Machine& machine, platform::RootStore& store);

}  // namespace corvane::app
