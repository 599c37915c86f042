// The current user's own auto-config URL, kept in line with the service by the tray: while the
// service reports protection on, the user's Internet settings name our auto-config file; while it
// reports protection off, our URL is taken out again (a foreign one stays). WinINet is told after
// each change, so that running programs read the settings again.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace corvane::platform {
class Registry;
}

namespace corvane::capture {

// HKCU "Software\Microsoft\Windows\CurrentVersion\Internet Settings".
inline constexpr std::string_view kUserSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Tells WinINet that the Internet settings changed and must be read again (options 39, then 37).
// The library is loaded from the system folder on first use; results are ignored. Does nothing
// where there is no WinINet.
void refreshWinINet();

// A non-empty url becomes the user's AutoConfigURL when it differs; the empty text removes the
// value when it is ours (isOurPAC). `refresh` runs after each change only. The key is never
// created; write and delete errors are ignored.
void SetUserPAC(platform::Registry& registry, std::string_view url,
                const std::function<void()>& refresh = refreshWinINet);

// One pass of the tray's loop: with the service's protection switch as read from /status (none
// when the service could not be asked) the user's value follows it; without, nothing changes.
void FollowServiceProtection(platform::Registry& registry, std::optional<bool> protection,
                             const std::function<void()>& refresh = refreshWinINet);

}  // namespace corvane::capture
