#pragma once
// The connection bar ("ConnBar"): a row of square cells under the main window's status label, drawn
// in the colours of the status kind, with one highlighted cell that moves right every 500 ms and
// wraps around. The drawing objects belong to the main window; the bar only refers to them.

#include <windows.h>

inline constexpr wchar_t kConnBarClass[] = L"ConnBar";

// Sets the bar's drawing objects: wParam is the address of a ConnBarBrushes (it must stay valid
// during the call, so send it, don't post it), lParam the outline pen.
inline constexpr UINT kConnBarSetColours = 0x8002;

struct ConnBarBrushes {
  HBRUSH fill;    // ordinary cells
  HBRUSH active;  // the highlighted cell
};

// Registered for the class "ConnBar" by every Window Init.
LRESULT CALLBACK ConnBarProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
