// The tray facility on the Win32 API: a hidden window owns a Shell_NotifyIconW icon (added again
// when Explorer restarts and announces "TaskbarCreated"), and a left or right click on the icon
// opens the menu with TrackPopupMenu. Calls from other threads change the facility's own copy of
// icon, tooltip and items under a lock and post a message; only the window thread touches the
// notification area, and the menu is built afresh from the copy each time it opens.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "trayapp/click_slot.h"
#include "trayapp/tray_facility.h"

namespace corvane::trayapp::win32 {

// The icon's callback message (the mouse message in lParam) and the "state changed" message.
inline constexpr UINT kTrayCallback = WM_APP + 1;
inline constexpr UINT kSync = WM_APP + 2;

class Win32Tray final : public TrayFacility {
 public:
  Win32Tray();
  ~Win32Tray() override;
  Win32Tray(const Win32Tray&) = delete;
  Win32Tray& operator=(const Win32Tray&) = delete;

  Error Run(const std::function<void()>& onReady) override;
  void Quit() override;
  void SetIcon(std::span<const std::uint8_t> ico) override;
  void SetTooltip(std::string_view text) override;
  void AddItem(ItemId id, std::string_view title, std::string_view tooltip) override;
  void AddSeparator() override;
  void SetTitle(ItemId id, std::string_view title) override;
  void SetItemTooltip(ItemId id, std::string_view tooltip) override;
  void Show(ItemId id, bool visible) override;
  void Disable(ItemId id) override;
  std::optional<ItemId> WaitClick(std::stop_token stop) override;

  // The hidden window while Run runs (null otherwise); tests post messages to it.
  HWND Window() const;
  // Whether the notification area took the icon, and how often it was added (once, and again
  // after each new taskbar).
  bool IconShown() const;
  int IconAdds() const { return adds_; }
  // Whether the click task waits for a click right now.
  bool ClickTaskWaiting() const { return clicks_.Waiting(); }
  // The menu as it would open now (the caller destroys it).
  HMENU BuildMenu() const;

 private:
  struct Item {
    ItemId id = 0;  // 0: a separator
    std::wstring title, tooltip;
    bool visible = true, enabled = true;
  };
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  void post(UINT msg);
  void sync();
  void showMenu();
  void command(ItemId id);
  template <typename F>
  void edit(ItemId id, F change);

  mutable std::mutex mu_;
  std::vector<std::uint8_t> ico_;
  std::wstring tooltip_;
  std::vector<Item> items_;
  HWND hwnd_ = nullptr;
  bool quit_ = false;

  // Window thread only.
  UINT taskbarCreated_ = 0;
  bool added_ = false;
  HICON icon_ = nullptr;
  std::vector<std::uint8_t> shownIco_;
  std::atomic<bool> iconShown_{false};
  std::atomic<int> adds_{0};

  ClickSlot clicks_;
};

}  // namespace corvane::trayapp::win32
