#pragma once
// Brings one of the program's windows to another DPI in a test, the way the system does when the
// window is moved to a monitor of that DPI: WM_DPICHANGED with the new DPI and a suggested rectangle
// (where the window was, its client area scaled linearly, with the frame and menu bar of the new
// DPI around it). Wine cannot move a window between monitors of different DPIs; this is the message
// such a move sends.

#include <windows.h>

#include "ui/window.h"

inline RECT SuggestedRectForDpi(const Window& window, UINT dpi) {
  RECT outer{};
  GetWindowRect(window.handle, &outer);
  RECT client{};
  GetClientRect(window.handle, &client);
  RECT suggested{0, 0, MulDiv(client.right, static_cast<int>(dpi), static_cast<int>(window.dpi)),
                 MulDiv(client.bottom, static_cast<int>(dpi), static_cast<int>(window.dpi))};
  AdjustWindowRectExForDpi(&suggested, static_cast<DWORD>(GetWindowLongPtrW(window.handle, GWL_STYLE)),
                           GetMenu(window.handle) != nullptr, 0, dpi);
  OffsetRect(&suggested, outer.left - suggested.left, outer.top - suggested.top);
  return suggested;
}

// Returns the rectangle it suggested.
inline RECT MoveToDpi(Window& window, UINT dpi) {
  RECT suggested = SuggestedRectForDpi(window, dpi);
  SendMessageW(window.handle, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
  return suggested;
}
