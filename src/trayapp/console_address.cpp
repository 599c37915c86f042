#include "trayapp/console_address.h"

#include "net/url.h"

namespace corvane::trayapp {

std::optional<ConsoleAddress> ConsoleWebAddress(std::string_view consoleURL) {
  if (consoleURL.empty()) return std::nullopt;
  auto url = net::ParseUrl(consoleURL);
  if (!url || !url->tls() || url->host.empty()) return std::nullopt;
  return ConsoleAddress{.url = "https://" + url->hostHeader() + "/", .host = url->host};
}

}  // namespace corvane::trayapp
