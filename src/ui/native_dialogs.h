// The dialogs drawn by the operating system itself, for machines where the PowerShell host cannot
// be started: the same titles, texts, sizes and buttons as the scripted ones. On Windows a message
// box for the message and the question, and a small modal window for the prompts; elsewhere there
// is no desktop to show anything on, so every answer is empty.
#pragma once

#include <memory>

#include "ui/dialogs.h"

namespace corvane::ui {

std::unique_ptr<Dialogs> MakeNativeDialogs();

}  // namespace corvane::ui
