// The desktop roles of the executable: the tray application of a user's session, and ending the
// running trays before an uninstall or upgrade replaces the executable they hold open.
#pragma once

#include "app/commands.h"

namespace corvane::app {

// Runs the tray until its window goes (the session ends); 0. Where there is no notification area
// (not Windows): "HATA: ..." and 1.
int RunTray(Streams io);

// Ends every other process of this executable (the trays of all sessions); run by the uninstaller
// once the service is gone. 0, or "HATA: ..." and 1.
int StopTrays(Streams io);

}  // namespace corvane::app
