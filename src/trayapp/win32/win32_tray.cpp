#include "trayapp/win32/win32_tray.h"

#include <shellapi.h>

#include <algorithm>
#include <cstring>

#include "platform/win32/wide.h"

namespace corvane::trayapp::win32 {
namespace {

using platform::win32::SystemError;

constexpr wchar_t kClassName[] = L"CorvaneTrayWindow";
constexpr UINT kIconId = 1;
constexpr UINT_PTR kRetryTimer = 1;
constexpr UINT kRetryEveryMs = 2000;

std::wstring widen(std::string_view s) {
  auto w = platform::win32::Widen(s);
  return w ? *w : std::wstring();
}

// The image inside a one-image icon file, as CreateIconFromResourceEx takes it.
HICON iconFromIco(const std::vector<std::uint8_t>& ico) {
  if (ico.size() < 22) return nullptr;
  auto le32 = [&](std::size_t at) {
    return static_cast<DWORD>(ico[at] | (ico[at + 1] << 8) | (ico[at + 2] << 16) |
                              (static_cast<DWORD>(ico[at + 3]) << 24));
  };
  const DWORD size = le32(14), offset = le32(18);
  if (offset > ico.size() || size > ico.size() - offset) return nullptr;
  return ::CreateIconFromResourceEx(const_cast<BYTE*>(ico.data() + offset), size, TRUE, 0x00030000,
                                    0, 0, LR_DEFAULTCOLOR);
}

}  // namespace

Win32Tray::Win32Tray() = default;

Win32Tray::~Win32Tray() {
  if (icon_) ::DestroyIcon(icon_);
}

HWND Win32Tray::Window() const {
  std::lock_guard lock(mu_);
  return hwnd_;
}

bool Win32Tray::IconShown() const {
  return iconShown_;
}

Error Win32Tray::Run(const std::function<void()>& onReady) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.lpszClassName = kClassName;
  ::RegisterClassExW(&wc);  // a second facility in the process finds it registered already
  taskbarCreated_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  // A top-level window that is never shown, not a message-only one: those miss the broadcast
  // that a restarted Explorer sends.
  HWND hwnd = ::CreateWindowExW(0, kClassName, L"Corvane", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                nullptr, instance, nullptr);
  if (!hwnd) return wrapErr("bildirim alanı penceresi açılamadı", SystemError(::GetLastError()));
  ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  {
    std::lock_guard lock(mu_);
    hwnd_ = hwnd;
    if (quit_) ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  }
  onReady();
  sync();
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  std::lock_guard lock(mu_);
  hwnd_ = nullptr;
  return {};
}

void Win32Tray::Quit() {
  std::lock_guard lock(mu_);
  quit_ = true;
  if (hwnd_) ::PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

void Win32Tray::post(UINT msg) {
  std::lock_guard lock(mu_);
  if (hwnd_) ::PostMessageW(hwnd_, msg, 0, 0);
}

void Win32Tray::SetIcon(std::span<const std::uint8_t> ico) {
  {
    std::lock_guard lock(mu_);
    ico_.assign(ico.begin(), ico.end());
  }
  post(kSync);
}

void Win32Tray::SetTooltip(std::string_view text) {
  {
    std::lock_guard lock(mu_);
    tooltip_ = widen(text);
  }
  post(kSync);
}

void Win32Tray::AddItem(ItemId id, std::string_view title, std::string_view tooltip) {
  std::lock_guard lock(mu_);
  items_.push_back({id, widen(title), widen(tooltip)});
}

void Win32Tray::AddSeparator() {
  std::lock_guard lock(mu_);
  items_.push_back({});
}

template <typename F>
void Win32Tray::edit(ItemId id, F change) {
  std::lock_guard lock(mu_);
  for (Item& item : items_) {
    if (item.id == id) change(item);
  }
}

void Win32Tray::SetTitle(ItemId id, std::string_view title) {
  edit(id, [&](Item& item) { item.title = widen(title); });
}

void Win32Tray::SetItemTooltip(ItemId id, std::string_view tooltip) {
  edit(id, [&](Item& item) { item.tooltip = widen(tooltip); });
}

void Win32Tray::Show(ItemId id, bool visible) {
  edit(id, [&](Item& item) { item.visible = visible; });
}

void Win32Tray::Disable(ItemId id) {
  edit(id, [](Item& item) { item.enabled = false; });
}

std::optional<ItemId> Win32Tray::WaitClick(std::stop_token stop) {
  return clicks_.Wait(stop);
}

HMENU Win32Tray::BuildMenu() const {
  HMENU menu = ::CreatePopupMenu();
  std::lock_guard lock(mu_);
  for (const Item& item : items_) {
    if (item.id == 0) {
      ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else if (item.visible) {
      ::AppendMenuW(menu, MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED),
                    static_cast<UINT_PTR>(item.id), item.title.c_str());
    }
  }
  return menu;
}

// Window thread: brings the notification area in line with the copy.
void Win32Tray::sync() {
  HWND hwnd;
  std::vector<std::uint8_t> ico;
  std::wstring tip;
  {
    std::lock_guard lock(mu_);
    hwnd = hwnd_;
    ico = ico_;
    tip = tooltip_;
  }
  if (!hwnd) return;
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof(nid);
  nid.hWnd = hwnd;
  nid.uID = kIconId;
  nid.uFlags = NIF_MESSAGE | NIF_TIP;
  nid.uCallbackMessage = kTrayCallback;
  HICON old = nullptr;
  if (ico != shownIco_ || !icon_) {
    if (HICON fresh = iconFromIco(ico)) {
      old = icon_;
      icon_ = fresh;
      shownIco_ = ico;
    }
  }
  if (icon_) {
    nid.uFlags |= NIF_ICON;
    nid.hIcon = icon_;
  }
  // The tooltip holds 127 characters and its end.
  const std::size_t n = std::min<std::size_t>(tip.size(), std::size(nid.szTip) - 1);
  std::memcpy(nid.szTip, tip.data(), n * sizeof(wchar_t));
  nid.szTip[n] = L'\0';
  if (added_) {
    added_ = ::Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
  }
  if (!added_) {
    added_ = ::Shell_NotifyIconW(NIM_ADD, &nid) != FALSE;
    if (added_) {
      ++adds_;
    } else {
      // A notification area that announced itself twice, or took our earlier add late, holds
      // the icon already and refuses a second one.
      added_ = ::Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
    }
  }
  iconShown_ = added_;
  // At logon the tray may start before the notification area is ready, and a busy one may
  // refuse a change; without a retry the icon would stay missing until the next state change.
  if (added_) {
    ::KillTimer(hwnd, kRetryTimer);
  } else {
    ::SetTimer(hwnd, kRetryTimer, kRetryEveryMs, nullptr);
  }
  if (old) ::DestroyIcon(old);
}

void Win32Tray::showMenu() {
  HWND hwnd = Window();
  HMENU menu = BuildMenu();
  POINT pt{};
  ::GetCursorPos(&pt);
  // Without the foreground the menu would not close when the user clicks elsewhere, and the
  // message after it lets the menu's loop end cleanly.
  ::SetForegroundWindow(hwnd);
  ::TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | TPM_RIGHTALIGN, pt.x, pt.y, 0, hwnd,
                   nullptr);
  ::PostMessageW(hwnd, WM_NULL, 0, 0);
  ::DestroyMenu(menu);
}

void Win32Tray::command(ItemId id) {
  {
    // A menu opened before an item was hidden or disabled may still send it.
    std::lock_guard lock(mu_);
    auto it = std::find_if(items_.begin(), items_.end(),
                           [id](const Item& item) { return item.id == id; });
    if (id == 0 || it == items_.end() || !it->visible || !it->enabled) return;
  }
  clicks_.Offer(id);
}

LRESULT CALLBACK Win32Tray::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<Win32Tray*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(hwnd, msg, wp, lp);
  return self->handle(msg, wp, lp);
}

LRESULT Win32Tray::handle(UINT msg, WPARAM wp, LPARAM lp) {
  HWND hwnd = Window();
  if (msg == kSync) {
    sync();
    return 0;
  }
  if (msg == kTrayCallback) {
    const UINT mouse = LOWORD(lp);
    if (mouse == WM_LBUTTONUP || mouse == WM_RBUTTONUP) showMenu();
    return 0;
  }
  if (taskbarCreated_ && msg == taskbarCreated_) {
    // A new notification area knows nothing of our icon.
    added_ = false;
    sync();
    return 0;
  }
  switch (msg) {
    case WM_TIMER:
      if (wp == kRetryTimer) sync();
      return 0;
    case WM_COMMAND:
      if (HIWORD(wp) == 0) command(static_cast<ItemId>(LOWORD(wp)));
      return 0;
    case WM_CLOSE:
      ::DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY: {
      NOTIFYICONDATAW nid{};
      nid.cbSize = sizeof(nid);
      nid.hWnd = hwnd;
      nid.uID = kIconId;
      ::Shell_NotifyIconW(NIM_DELETE, &nid);
      added_ = false;
      iconShown_ = false;
      ::PostQuitMessage(0);
      return 0;
    }
    default:
      return ::DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace corvane::trayapp::win32
