// Whom the control API's client talks to: only a listener whose end of our very connection is
// owned by the running service's process. Anyone may run the product's executable (console mode
// included) on the API's port while the service does not hold it, and a tray that spoke to it
// would hand over the administrator's password and take its word on the protection's state; the
// service is the one process a standard user cannot be. The decision is a plain function of what
// the system answered, so tests reach every case; the lookups around it are thin.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.h"
#include "platform/tcp_table.h"

namespace corvane::control {

inline constexpr std::string_view kServiceName = "CorvaneService";

// `owner`: the process owning the other end of our connection (0 when the system names none, as
// Wine does on every row), or why it could not be found; `service`: the running service's process
// id, or why there is none (stopped, not installed, console mode). Passes only when both are known
// and equal.
Error DecideServiceListener(const platform::TcpEndpoint& listener,
                            const Result<std::uint32_t>& owner,
                            const Result<std::uint32_t>& service);

// The product's check of a connection just made. Windows: the connection table's row of the other
// end, the service manager's process id of the service, then the decision. Elsewhere there is no
// service manager and no tray, and every listener passes.
Error CheckServiceListener(const platform::TcpConnection& ours);

}  // namespace corvane::control
