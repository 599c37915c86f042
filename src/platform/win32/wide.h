// UTF-8 (our texts) to UTF-16 (Win32's) and back, and Win32 error codes as error values.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "common/error.h"

namespace corvane::platform::win32 {

// Invalid UTF-8 is an error rather than silently changed text.
Result<std::wstring> Widen(std::string_view s);
// Unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view s);

// The system's text for `code` with the code itself, e.g. "Access is denied. (hata 5)".
Error SystemError(DWORD code);

}  // namespace corvane::platform::win32
