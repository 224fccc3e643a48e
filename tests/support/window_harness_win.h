#pragma once
// Running real windows in a test: pump this thread's messages with a bounded wait, read pixels of
// real painting back, find where a control landed, and tear windows down again so that the next
// test can register the same window classes.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace window_harness {

// Dispatches messages until `done` holds or `timeoutMs` pass; true when `done` held. WM_QUIT is
// counted in `quitMessages` (it would end the program's own loop) and pumping goes on.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 3000);
// Dispatches messages for about `ms` milliseconds.
void PumpFor(DWORD ms);
// Quit messages seen by the pumps since the last ResetQuitCount.
int QuitCount();
void ResetQuitCount();

// The colour of one pixel of a window's client area as painted on screen, 0x00BBGGRR.
COLORREF Pixel(HWND window, int x, int y);
// A whole row of a window's client area.
std::vector<COLORREF> PixelRow(HWND window, int y);
// Every pixel of the client area, row by row.
std::vector<COLORREF> ClientPixels(HWND window, int& width, int& height);
// "RGB(r,g,b)" for failure messages.
std::string ColourText(COLORREF colour);

// A child window's rectangle in its parent's client coordinates.
RECT PlacementInParent(HWND control);

// Destroys the platform window if it still exists and unregisters its class, then drains the
// messages this caused (the quit message a Window posts on WM_DESTROY among them).
void DestroyAndUnregister(HWND window, const std::wstring& className);

}  // namespace window_harness
