// The console of a program built for the Windows (GUI) subsystem: the system
// makes none for it, so a start from Explorer, a shortcut or an automatic
// login shows no console window; from a command prompt it joins the
// prompt's.
#pragma once

#include <windows.h>

namespace app {

// Before the first log line: joins the console of the process that started
// this one (a command prompt), or, with FFXIV_CONSOLE set and no console to
// join, makes one of its own. Standard error that already leads somewhere
// (a pipe, a file) stays as it is; otherwise it is pointed at the console,
// so that every log line shows there.
void attachConsole();
// Hides the console window when this process alone is attached to it; a
// console shared with a command prompt stays.
void hideConsole();
// Processes attached to this console; 0 when the query fails.
int consoleProcessCount();
void hideConsoleWindow(HWND window);

}  // namespace app
