// The native dialogs on a real Windows desktop (under Wine, too): a helper thread finds the dialog
// by its title, checks its window and controls, types and presses as a person would (Enter, Esc,
// "Tamam", "İptal", the window's X), and the call must return the matching answer. Wine has no
// PowerShell host, so the system dialogs must come up natively there as well.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/win32/wide.h"
#include "support/wine.h"
#include "ui/native_dialogs.h"
#include "ui/system_dialogs.h"

namespace corvane::ui {
namespace {

using platform::win32::Narrow;

// Polls for a visible top-level window with this exact title.
HWND waitForWindow(const std::wstring& title) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    HWND hwnd = ::FindWindowW(nullptr, title.c_str());
    if (hwnd && ::IsWindowVisible(hwnd)) return hwnd;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

std::wstring textOf(HWND hwnd) {
  wchar_t buf[1024] = {};
  ::GetWindowTextW(hwnd, buf, 1024);
  return buf;
}

std::wstring classOf(HWND hwnd) {
  wchar_t buf[256] = {};
  ::GetClassNameW(hwnd, buf, 256);
  return buf;
}

// A control's rectangle in its dialog's client coordinates.
RECT placeOf(HWND dlg, HWND control) {
  RECT r;
  ::GetWindowRect(control, &r);
  ::MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

HWND childWithText(HWND dlg, const std::wstring& text) {
  struct Search {
    std::wstring text;
    HWND found = nullptr;
  } s{text};
  ::EnumChildWindows(
      dlg,
      [](HWND child, LPARAM lp) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lp);
        if (textOf(child) == s->text) {
          s->found = child;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// Runs `person` on a thread of its own against the dialog titled `title` while `call` shows it.
template <typename T>
T withPerson(const std::wstring& title, std::function<T()> call, std::function<void(HWND)> person) {
  bool found = false;
  std::thread helper([&] {
    HWND dlg = waitForWindow(title);
    found = dlg != nullptr;
    if (dlg) person(dlg);
  });
  T answer = call();
  helper.join();
  EXPECT_TRUE(found) << "no window titled " << Narrow(title);
  return answer;
}

// Under Wine a window needs an X display; without one the native dialogs cannot show at all (the
// calls then answer empty at once). The desktop run of these tests provides a virtual display.
bool haveDesktop() {
  HWND probe = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                 ::GetModuleHandleW(nullptr), nullptr);
  if (!probe) return false;
  ::DestroyWindow(probe);
  return true;
}

// The desktop run sets CORVANE_REQUIRE_DESKTOP, where a missing desktop is a failure, not a skip.
bool desktopRequired() {
  return ::GetEnvironmentVariableW(L"CORVANE_REQUIRE_DESKTOP", nullptr, 0) > 0;
}

#define REQUIRE_DESKTOP()                                             \
  if (!haveDesktop()) {                                               \
    if (desktopRequired()) FAIL() << "no desktop to show windows on"; \
    GTEST_SKIP() << "no desktop to show windows on";                  \
  }

enum class Press { Enter, Esc, Ok, Cancel, CloseBox };

void press(HWND dlg, Press how) {
  HWND edit = ::GetDlgItem(dlg, 100);
  switch (how) {
    case Press::Enter:
      ::PostMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
      break;
    case Press::Esc:
      ::PostMessageW(edit, WM_KEYDOWN, VK_ESCAPE, 0);
      break;
    case Press::Ok:
      ::PostMessageW(::GetDlgItem(dlg, IDOK), BM_CLICK, 0, 0);
      break;
    case Press::Cancel:
      ::PostMessageW(::GetDlgItem(dlg, IDCANCEL), BM_CLICK, 0, 0);
      break;
    case Press::CloseBox:
      ::PostMessageW(dlg, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
  }
}

struct Layout {
  int width, height, editWidth, okLeft, cancelLeft, buttonTop;
  bool password;
};

// Checks the window and its controls against the layout, as seen from the person's thread.
void checkPrompt(HWND dlg, const Layout& l, const std::wstring& prompt,
                 const std::wstring& initial) {
  RECT w;
  ::GetWindowRect(dlg, &w);
  EXPECT_EQ(w.right - w.left, l.width);
  EXPECT_EQ(w.bottom - w.top, l.height);
  RECT work;
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_NEAR((w.left + w.right) / 2, (work.left + work.right) / 2, 1);
  EXPECT_NEAR((w.top + w.bottom) / 2, (work.top + work.bottom) / 2, 1);
  const LONG_PTR style = ::GetWindowLongPtrW(dlg, GWL_STYLE);
  const LONG_PTR ex = ::GetWindowLongPtrW(dlg, GWL_EXSTYLE);
  EXPECT_TRUE(ex & WS_EX_TOPMOST);
  EXPECT_TRUE(style & WS_SYSMENU);  // the X
  EXPECT_FALSE(style & (WS_MAXIMIZEBOX | WS_MINIMIZEBOX | WS_THICKFRAME));

  HWND label = childWithText(dlg, prompt);
  ASSERT_TRUE(label);
  EXPECT_EQ(classOf(label), L"Static");
  RECT lr = placeOf(dlg, label);
  EXPECT_EQ(lr.left, 15);
  EXPECT_EQ(lr.top, 15);
  EXPECT_GT(lr.right - lr.left, 0);

  HWND edit = ::GetDlgItem(dlg, 100);
  ASSERT_TRUE(edit);
  EXPECT_EQ(classOf(edit), L"Edit");
  RECT er = placeOf(dlg, edit);
  EXPECT_EQ(er.left, 15);
  EXPECT_EQ(er.top, 45);
  EXPECT_EQ(er.right - er.left, l.editWidth);
  EXPECT_EQ((::GetWindowLongPtrW(edit, GWL_STYLE) & ES_PASSWORD) != 0, l.password);
  EXPECT_EQ(textOf(edit), initial);

  const std::pair<int, std::wstring> buttons[] = {{IDOK, L"Tamam"}, {IDCANCEL, L"\u0130ptal"}};
  for (const auto& [id, caption] : buttons) {
    HWND b = ::GetDlgItem(dlg, id);
    ASSERT_TRUE(b);
    EXPECT_EQ(textOf(b), caption);
    RECT br = placeOf(dlg, b);
    EXPECT_EQ(br.left, id == IDOK ? l.okLeft : l.cancelLeft);
    EXPECT_EQ(br.top, l.buttonTop);
  }
}

const Layout kTextLayout{460, 180, 420, 260, 355, 90, false};
const Layout kPasswordLayout{380, 170, 340, 180, 275, 85, true};

TEST(NativeDialogs, PromptsLookLikeTheScriptedFormsAndAnswerAsPressed) {
  struct Case {
    const char* name;
    bool password;
    const wchar_t* typed;  // null: leave the field as it is
    Press how;
    std::string answer;
  };
  const Case cases[] = {
      {"Enter after typing", false, L"yeni de\u011fer  ", Press::Enter, "yeni değer  "},
      {"Tamam keeps the initial text", false, nullptr, Press::Ok, "ilk \"değer\""},
      {"Esc", false, L"vazge\u00e7ilen", Press::Esc, ""},
      {"the window's X", false, L"kapat\u0131lan", Press::CloseBox, ""},
      {"password with Enter", true, L"\u015eifre 1  ", Press::Enter, "Şifre 1  "},
      {"password with Tamam", true, L"gizli", Press::Ok, "gizli"},
      {"password with İptal", true, L"gizli", Press::Cancel, ""},
      {"password with Esc", true, L"gizli", Press::Esc, ""},
      {"empty password with Tamam", true, nullptr, Press::Ok, ""},
  };
  REQUIRE_DESKTOP();
  auto dialogs = MakeNativeDialogs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring title = L"Corvane \u2014 " + std::wstring(c.password ? L"Parola" : L"Metin");
    const std::wstring prompt = L"\u0130sim \"girin\" $x:";
    std::string answer = withPerson<std::string>(
        title,
        [&] {
          return c.password ? dialogs->AskPassword(Narrow(title), Narrow(prompt))
                            : dialogs->AskText(Narrow(title), Narrow(prompt), "ilk \"değer\"");
        },
        [&](HWND dlg) {
          checkPrompt(dlg, c.password ? kPasswordLayout : kTextLayout, prompt,
                      c.password ? L"" : L"ilk \"de\u011fer\"");
          if (c.typed)
            ::SendMessageW(::GetDlgItem(dlg, 100), WM_SETTEXT, 0,
                           reinterpret_cast<LPARAM>(c.typed));
          press(dlg, c.how);
        });
    EXPECT_EQ(answer, c.answer);
  }
}

// A prompt wider than the dialog (the uninstall confirmation's) wraps inside it, above the field,
// instead of running past the dialog's edge.
TEST(NativeDialogs, ALongPromptWrapsInsideTheDialog) {
  REQUIRE_DESKTOP();
  auto dialogs = MakeNativeDialogs();
  const std::wstring title = L"Corvane \u2014 Kaldirma Onayi";
  const std::wstring prompt =
      L"Corvane'i kaldirmak icin yonetici veya super kullanici sifresini girin:";
  const std::string answer = withPerson<std::string>(
      title, [&] { return dialogs->AskPassword(Narrow(title), Narrow(prompt)); },
      [&](HWND dlg) {
        HWND label = childWithText(dlg, prompt);
        ASSERT_TRUE(label);
        RECT client;
        ::GetClientRect(dlg, &client);
        const RECT lr = placeOf(dlg, label);
        EXPECT_LE(lr.right, client.right - 15);
        EXPECT_LE(lr.bottom, 45);
        press(dlg, Press::Esc);
      });
  EXPECT_EQ(answer, "");
}

TEST(NativeDialogs, MessageAndQuestionAreMessageBoxes) {
  REQUIRE_DESKTOP();
  auto dialogs = MakeNativeDialogs();
  const std::wstring title = L"Corvane";
  const std::wstring message = L"\u015eifre hatal\u0131.\nSat\u0131r 2 \"\u00e7ift\"";
  bool sawMessage = false, hadYesNo = true;
  withPerson<bool>(
      title,
      [&] {
        dialogs->Info(Narrow(title), Narrow(message));
        return true;
      },
      [&](HWND box) {
        sawMessage = childWithText(box, message) != nullptr;
        EXPECT_TRUE(::GetDlgItem(box, IDOK) || ::GetDlgItem(box, IDCANCEL));
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
      });
  EXPECT_TRUE(sawMessage);

  const std::pair<int, bool> answers[] = {{IDYES, true}, {IDNO, false}};
  for (const auto& [button, want] : answers) {
    bool got = withPerson<bool>(
        L"Soru", [&] { return dialogs->Confirm("Soru", "Emin misiniz?"); },
        [&](HWND box) {
          hadYesNo = hadYesNo && ::GetDlgItem(box, IDYES) && ::GetDlgItem(box, IDNO);
          ::PostMessageW(box, WM_COMMAND, button, 0);
        });
    EXPECT_EQ(got, want);
  }
  EXPECT_TRUE(hadYesNo);
}

TEST(NativeDialogs, WithoutAPowerShellHostTheSystemDialogsComeUpNatively) {
  if (!testsupport::RunningUnderWine()) GTEST_SKIP() << "Windows has a PowerShell host";
  REQUIRE_DESKTOP();
  auto dialogs = MakeSystemDialogs();
  const std::wstring title = L"Corvane \u2014 Kaldirma Onayi";
  std::string answer = withPerson<std::string>(
      title, [&] { return dialogs->AskPassword(Narrow(title), "Parola:"); },
      [&](HWND dlg) {
        checkPrompt(dlg, kPasswordLayout, L"Parola:", L"");
        ::SendMessageW(::GetDlgItem(dlg, 100), WM_SETTEXT, 0,
                       reinterpret_cast<LPARAM>(L"y\u00f6netici"));
        press(dlg, Press::Enter);
      });
  EXPECT_EQ(answer, "yönetici");
}

}  // namespace
}  // namespace corvane::ui
