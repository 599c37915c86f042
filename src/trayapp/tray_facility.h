// The notification-area icon with its menu, as the tray logic sees it: an icon image, a tooltip
// and a list of menu items, and the clicks on them. The Win32 adapter puts it on the screen; tests
// use a recording fake. Every call but Run and WaitClick may come from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>

#include "common/error.h"

namespace corvane::trayapp {

// Chosen by the caller when the item is added; separators have none.
using ItemId = int;

class TrayFacility {
 public:
  virtual ~TrayFacility() = default;

  // Runs the facility's loop on the calling thread. `onReady` runs once, on the loop's thread, as
  // soon as the icon can be set up. Returns after Quit; an error when the loop could not start
  // (onReady has not run then).
  virtual Error Run(const std::function<void()>& onReady) = 0;
  virtual void Quit() = 0;

  // An icon file (.ico bytes) holding one image; the facility keeps its own copy.
  virtual void SetIcon(std::span<const std::uint8_t> ico) = 0;
  virtual void SetTooltip(std::string_view text) = 0;

  // Items appear in the order they are added, separators between them.
  virtual void AddItem(ItemId id, std::string_view title, std::string_view tooltip) = 0;
  virtual void AddSeparator() = 0;
  virtual void SetTitle(ItemId id, std::string_view title) = 0;
  virtual void SetItemTooltip(ItemId id, std::string_view tooltip) = 0;
  virtual void Show(ItemId id, bool visible) = 0;
  // For good: a disabled item is shown greyed and never delivers a click.
  virtual void Disable(ItemId id) = 0;

  // The next click on an item. A click that comes while nobody waits here (the previous action is
  // still running) is discarded, so at most one action runs at a time. None once stop is asked.
  virtual std::optional<ItemId> WaitClick(std::stop_token stop) = 0;
};

}  // namespace corvane::trayapp
