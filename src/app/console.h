// The console window of a console program started from the desktop.
#pragma once

#include <windows.h>

namespace app {

// Hides the console window when this process alone is attached to it
// (started from the desktop); a console shared with a command prompt stays.
void hideConsole();
// Processes attached to this console; 0 when the query fails.
int consoleProcessCount();
void hideConsoleWindow(HWND window);

}  // namespace app
