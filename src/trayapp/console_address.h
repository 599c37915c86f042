// The management console's web page, opened from the tray's menu: the origin of the console's API
// base as the installation configures it ("https://host[:port]/api/v1" gives
// "https://host[:port]/"), with the host name shown as the menu item's tooltip.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::trayapp {

struct ConsoleAddress {
  std::string url;   // "https://host[:port]/"
  std::string host;  // the host name alone
};

// None for an empty text, and for anything but an absolute https address with a host (a console
// reached without TLS is no console of ours, and a browser must not be sent there on our word).
std::optional<ConsoleAddress> ConsoleWebAddress(std::string_view consoleURL);

}  // namespace corvane::trayapp
