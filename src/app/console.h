#pragma once

// Hides the console window when this process alone uses it (started from the
// desktop); a console shared with a command prompt stays.
void hideConsole();
int consoleProcessCount();
