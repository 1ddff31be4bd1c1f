// The game client's stand-in for bench/to-game.sh: says it has started, by
// setting the event the timer waits on, and ends. A GUI program, as the
// game is: nothing makes a console for it.
#include <windows.h>

int main() {
  if (HANDLE started = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Local\\KestruneBenchGameStarted")) {
    SetEvent(started);
    CloseHandle(started);
  }
  return 0;
}
