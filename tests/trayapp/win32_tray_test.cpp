// The real notification-area icon and its menu (under Wine on a virtual X display: Wine's
// notification area needs a display): the icon is taken, the menu opens on a click on the icon
// with the items, texts and states the tray set from other threads, and the menu's choices reach
// the click task, except those of greyed or hidden items and those made while no task waits.
#ifdef _WIN32
#include "trayapp/win32/win32_tray.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fakes.h"
#include "platform/win32/wide.h"
#include "trayapp/icons.h"

namespace corvane::trayapp {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

std::wstring menuText(HMENU menu, UINT position) {
  wchar_t buf[256] = {};
  ::GetMenuStringW(menu, position, buf, 255, MF_BYPOSITION);
  return buf;
}

// "id|text" of every entry, "|greyed" added for a greyed one; a separator is "-".
std::vector<std::string> entries(HMENU menu) {
  std::vector<std::string> out;
  const int n = ::GetMenuItemCount(menu);
  for (int i = 0; i < n; ++i) {
    const UINT state = ::GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    const bool separator = (state & MF_SEPARATOR) != 0;
    if (separator) {
      out.push_back("-");
      continue;
    }
    out.push_back(std::to_string(::GetMenuItemID(menu, i)) + "|" +
                  platform::win32::Narrow(menuText(menu, static_cast<UINT>(i))) +
                  ((state & MF_GRAYED) ? "|greyed" : ""));
  }
  return out;
}

// Runs the facility's loop on a thread of its own, as the tray's main thread would.
struct RunningTray {
  win32::Win32Tray tray;
  std::thread thread;
  explicit RunningTray(std::function<void()> onReady) {
    thread = std::thread([this, onReady] { EXPECT_FALSE(tray.Run(onReady)); });
    EXPECT_TRUE(eventually([&] { return tray.Window() != nullptr; }));
  }
  ~RunningTray() {
    tray.Quit();
    thread.join();
  }
};

TEST(Win32Tray, IconMenuAndClicks) {
  RunningTray rt([] {});
  win32::Win32Tray& tray = rt.tray;
  tray.SetIcon(InactiveIcon());
  tray.SetTooltip("Corvane — Yapay Zeka Güvenlik Geçidi");
  tray.AddItem(1, "Durum sorgulanıyor…", "");
  tray.AddSeparator();
  tray.AddItem(2, "Yönetici Girişi…", "Yönetim için şifre girin");
  tray.AddItem(3, "Korumayı Durdur", "");
  tray.AddItem(4, "Yönetici Şifresini Kurtar (Destek)…", "");
  tray.Disable(1);
  tray.Show(3, false);
  // From this thread, not the window's: the changes travel as messages.
  tray.SetIcon(ActiveIcon());
  tray.SetTitle(2, "Oturumu Kapat");
  tray.SetTooltip("Corvane v2.2 — Koruma AKTİF");
  ASSERT_TRUE(eventually([&] { return tray.IconShown(); }))
      << "the notification area did not take the icon";

  const std::vector<std::string> expected = {"1|Durum sorgulanıyor…|greyed", "-", "2|Oturumu Kapat",
                                             "4|Yönetici Şifresini Kurtar (Destek)…"};
  HMENU built = tray.BuildMenu();
  EXPECT_EQ(entries(built), expected);
  ::DestroyMenu(built);

  // A right click on the icon opens that menu as a popup; Escape closes it again.
  ::PostMessageW(tray.Window(), win32::kTrayCallback, 1, WM_RBUTTONUP);
  HWND popup = nullptr;
  ASSERT_TRUE(eventually([&] {
    popup = ::FindWindowW(L"#32768", nullptr);
    return popup && ::IsWindowVisible(popup);
  }));
  constexpr UINT kGetMenu = 0x01E1;  // MN_GETHMENU
  HMENU shown = reinterpret_cast<HMENU>(::SendMessageW(popup, kGetMenu, 0, 0));
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(entries(shown), expected);
  ::PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
  ASSERT_TRUE(eventually([&] {
    HWND p = ::FindWindowW(L"#32768", nullptr);
    return !p || !::IsWindowVisible(p);
  }));

  // The menu's choice reaches the click task; a greyed or hidden item's never does, and a
  // choice made while nobody waits is dropped.
  ::PostMessageW(tray.Window(), WM_COMMAND, 2, 0);
  std::this_thread::sleep_for(100ms);
  std::optional<ItemId> got;
  std::thread waiter([&] { got = tray.WaitClick(std::stop_token{}); });
  ASSERT_TRUE(eventually([&] { return tray.ClickTaskWaiting(); }));
  ::PostMessageW(tray.Window(), WM_COMMAND, 1, 0);
  ::PostMessageW(tray.Window(), WM_COMMAND, 3, 0);
  ::PostMessageW(tray.Window(), WM_COMMAND, 4, 0);
  waiter.join();
  EXPECT_EQ(got, 4);
}

// After Explorer restarts it announces a new taskbar; the icon must be added again.
TEST(Win32Tray, RestartedExplorerGetsTheIconBack) {
  RunningTray rt([] {});
  rt.tray.SetIcon(ActiveIcon());
  ASSERT_TRUE(eventually([&] { return rt.tray.IconShown(); }));
  // Take the icon away behind the facility's back, as an Explorer crash would, then announce
  // a new taskbar.
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof(nid);
  nid.hWnd = rt.tray.Window();
  nid.uID = 1;
  ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &nid));
  EXPECT_EQ(rt.tray.IconAdds(), 1);
  ::PostMessageW(rt.tray.Window(), ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(eventually([&] { return rt.tray.IconAdds() == 2; }))
      << "the icon should be added again";
  // A busy notification area may refuse a change right after the re-add; the facility retries
  // on a timer, so the icon is shown soon, not necessarily at once.
  EXPECT_TRUE(eventually([&] { return rt.tray.IconShown(); }));

  // A second announcement while the area still holds the icon: the refused add becomes a change
  // of the icon that is there, not a missing icon.
  ::SendMessageW(rt.tray.Window(), ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(rt.tray.IconShown());
  EXPECT_EQ(rt.tray.IconAdds(), 2);
}

}  // namespace
}  // namespace corvane::trayapp
#endif
