// Names that screen readers read for controls whose own text is not their
// name (an edit box's text is what was typed into it).
#pragma once

#include <windows.h>

#include <string>

namespace app::winui {

class Control;

// The name accessibility clients get for control (IAccessible::get_accName
// on its client object; UI Automation reads the same through its MSAA
// bridge): the control answers WM_GETOBJECT with the system's own object for
// it, its name replaced. Everything else stays the system's.
void SetAccessibleName(Control& control, std::wstring name);

// Tells accessibility clients that window's name (a label's text) changed,
// so a screen reader announces the new text.
void AnnounceNameChange(HWND window);

}  // namespace app::winui
