// Secrets kept apart from the readable installation settings: the super-user verifier and the
// state file's signing key live in HKLM "SOFTWARE\Corvane\Secrets", whose access list admits only
// the system account and Administrators. A standard user can read the installation key (and could
// read the super-user verifier there in earlier versions, the same on every machine of a fleet);
// the secrets key is closed to them.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/registry.h"
#include "secure/install_settings.h"

namespace corvane::secure {

inline constexpr std::string_view kSecretsKey = kInstallSecretsKey;
// Its own key, so that exactly one of two processes starting at once creates it.
inline constexpr std::string_view kStateKeyKey = "SOFTWARE\\Corvane\\Secrets\\StateKey";
inline constexpr std::string_view kStateKeyValue = "Key";

// Owned by Administrators, not inheriting from its parent, full control for the system account
// and Administrators only, handed down to its subkeys.
inline constexpr std::string_view kSecretsSddl = "O:BAG:SYD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)";

// Creates the secrets key and sets its rights (again on every call, so rights changed by hand are
// put back), then moves the super-user values there from the installation key, where earlier
// versions and installers put them. Run by the setup command and at every service start.
Error MoveSecrets(platform::Registry& registry);

// The state's 32-byte signing key. The first process that needs it makes it (random, in the
// secrets key); `madeNow` tells that process that no key existed before: only then may a state
// signed the way earlier versions did be accepted, and it must be signed again.
struct StateKey {
  std::string bytes;
  bool madeNow = false;
};
Result<StateKey> LoadOrCreateStateKey(platform::Registry& registry);

}  // namespace corvane::secure
