#pragma once
// The scroll view ("Scrollview"): the control's own window text, word-wrapped on a light grey panel,
// scrolled with a vertical scroll bar. The About window shows the licence notices in it.

#include <windows.h>

inline constexpr wchar_t kScrollviewClass[] = L"Scrollview";

// Registered for the class "Scrollview" by every Window Init. Every scroll view of the program
// draws with the font last given to any of them (WM_SETFONT).
LRESULT CALLBACK ScrollviewProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
