// The native dialogs on Windows: MessageBoxW for the message and the question, and for the prompts
// a modal dialog built in memory whose window and controls are placed in pixels exactly like the
// scripted form (the sizes a Windows Forms form and its default-sized controls have).
#include <windows.h>

#include <string>

#include "platform/win32/wide.h"
#include "ui/native_dialogs.h"

namespace corvane::ui {
namespace {

constexpr int kEditId = 100;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kEditHeight = 20;

// Texts from outside may be invalid UTF-8; the dialog still shows, with U+FFFD in their place.
std::wstring wide(std::string_view s) {
  if (auto w = platform::win32::Widen(s)) return std::move(*w);
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

struct PromptLayout {
  int width, height;       // the whole window, frame included
  int editWidth;           // the field's left is 15, its top 45
  int okLeft, cancelLeft;  // both buttons share the top
  int buttonTop;
  bool password;
};

constexpr PromptLayout kTextLayout{460, 180, 420, 260, 355, 90, false};
constexpr PromptLayout kPasswordLayout{380, 170, 340, 180, 275, 85, true};

struct Prompt {
  const PromptLayout* layout;
  std::wstring title, label, initial;
  std::wstring answer;
};

HWND child(HWND parent, const wchar_t* cls, const std::wstring& text, DWORD style, DWORD exStyle,
           int x, int y, int w, int h, int id) {
  HWND hwnd = ::CreateWindowExW(exStyle, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, x, y, w,
                                h, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                ::GetModuleHandleW(nullptr), nullptr);
  ::SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT)),
                 FALSE);
  return hwnd;
}

// The label is as large as its text (several lines when the text has line breaks). A line wider
// than the dialog wraps at word breaks instead of running past its edge: the uninstall prompt
// does at the system font, and two lines still end above the input field.
SIZE labelSize(HWND dlg, const std::wstring& text, int maxWidth) {
  RECT r{0, 0, 0, 0};
  HDC dc = ::GetDC(dlg);
  HGDIOBJ old = ::SelectObject(dc, ::GetStockObject(DEFAULT_GUI_FONT));
  const wchar_t* shown = text.empty() ? L" " : text.c_str();
  ::DrawTextW(dc, shown, -1, &r, DT_CALCRECT | DT_NOPREFIX);
  if (r.right - r.left > maxWidth) {
    r = RECT{0, 0, maxWidth, 0};
    ::DrawTextW(dc, shown, -1, &r, DT_CALCRECT | DT_NOPREFIX | DT_WORDBREAK);
  }
  ::SelectObject(dc, old);
  ::ReleaseDC(dlg, dc);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

void initPrompt(HWND dlg, Prompt& p) {
  const PromptLayout& l = *p.layout;
  ::SetWindowTextW(dlg, p.title.c_str());
  // Centred on the primary screen's working area, above every normal window.
  RECT work{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int x = work.left + (work.right - work.left - l.width) / 2;
  const int y = work.top + (work.bottom - work.top - l.height) / 2;
  ::SetWindowPos(dlg, HWND_TOPMOST, x, y, l.width, l.height, 0);

  RECT client{};
  ::GetClientRect(dlg, &client);
  SIZE ls = labelSize(dlg, p.label, client.right - client.left - 2 * 15);
  child(dlg, L"STATIC", p.label, SS_LEFT | SS_NOPREFIX, 0, 15, 15, ls.cx, ls.cy, -1);
  DWORD editStyle = WS_TABSTOP | ES_AUTOHSCROLL | (l.password ? ES_PASSWORD : 0);
  HWND edit = child(dlg, L"EDIT", p.initial, editStyle, WS_EX_CLIENTEDGE, 15, 45, l.editWidth,
                    kEditHeight, kEditId);
  child(dlg, L"BUTTON", L"Tamam", WS_TABSTOP | BS_DEFPUSHBUTTON, 0, l.okLeft, l.buttonTop,
        kButtonWidth, kButtonHeight, IDOK);
  child(dlg, L"BUTTON", L"\u0130ptal", WS_TABSTOP | BS_PUSHBUTTON, 0, l.cancelLeft, l.buttonTop,
        kButtonWidth, kButtonHeight, IDCANCEL);
  ::SendMessageW(dlg, DM_SETDEFID, IDOK, 0);
  ::SetForegroundWindow(dlg);
  ::SetFocus(edit);
  ::SendMessageW(edit, EM_SETSEL, 0, -1);
}

// Enter gives IDOK and Esc and the window's X give IDCANCEL (the dialog manager's own keys).
INT_PTR CALLBACK promptProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      auto* p = reinterpret_cast<Prompt*>(lp);
      ::SetWindowLongPtrW(dlg, DWLP_USER, lp);
      initPrompt(dlg, *p);
      return FALSE;  // the focus is already on the field
    }
    case WM_COMMAND: {
      auto* p = reinterpret_cast<Prompt*>(::GetWindowLongPtrW(dlg, DWLP_USER));
      if (LOWORD(wp) == IDOK) {
        HWND edit = ::GetDlgItem(dlg, kEditId);
        int n = ::GetWindowTextLengthW(edit);
        std::wstring text(static_cast<size_t>(n) + 1, L'\0');
        n = ::GetWindowTextW(edit, text.data(), n + 1);
        text.resize(static_cast<size_t>(n));
        if (p) p->answer = std::move(text);
        ::EndDialog(dlg, IDOK);
        return TRUE;
      }
      if (LOWORD(wp) == IDCANCEL) {
        ::EndDialog(dlg, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// An empty template: no controls, no menu, the dialog class, no title; the size is set in pixels
// once the window exists.
struct alignas(4) EmptyTemplate {
  DLGTEMPLATE dlg;
  WORD menu = 0, cls = 0, title = 0;
};

std::string runPrompt(const PromptLayout& layout, std::string_view title, std::string_view label,
                      std::string_view initial) {
  Prompt p{&layout, wide(title), wide(label), wide(initial), {}};
  EmptyTemplate t{};
  t.dlg.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  t.dlg.dwExtendedStyle = WS_EX_TOPMOST | WS_EX_DLGMODALFRAME;
  INT_PTR r = ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), &t.dlg, nullptr, promptProc,
                                        reinterpret_cast<LPARAM>(&p));
  if (r != IDOK) return {};
  // The answer never ends in a line break, as for the scripted prompt's trimmed output.
  std::string answer = platform::win32::Narrow(p.answer);
  while (!answer.empty() && (answer.back() == '\r' || answer.back() == '\n')) answer.pop_back();
  return answer;
}

class Win32Dialogs final : public Dialogs {
 public:
  void Info(std::string_view title, std::string_view message) override {
    ::MessageBoxW(nullptr, wide(message).c_str(), wide(title).c_str(),
                  MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
  }
  bool Confirm(std::string_view title, std::string_view message) override {
    return ::MessageBoxW(nullptr, wide(message).c_str(), wide(title).c_str(),
                         MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) == IDYES;
  }
  std::string AskText(std::string_view title, std::string_view prompt,
                      std::string_view initial) override {
    return runPrompt(kTextLayout, title, prompt, initial);
  }
  std::string AskPassword(std::string_view title, std::string_view prompt) override {
    return runPrompt(kPasswordLayout, title, prompt, {});
  }
};

}  // namespace

std::unique_ptr<Dialogs> MakeNativeDialogs() {
  return std::make_unique<Win32Dialogs>();
}

}  // namespace corvane::ui
