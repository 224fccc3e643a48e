#pragma once
// The approach graph of one stop ("StopGraphView"), in the run's record window: the speed over the
// distance still to go to the stop position (the farthest point on the left, the stop position as a
// vertical line), the notch as a second trace on a scale of its own (power up, brake down), and the
// speed limits seen on the approach as horizontal lines. A stop without points says so in words.

#include <windows.h>

#include "wire/stop_figures.h"

inline constexpr char16_t kStopGraphViewClass[] = u"StopGraphView";

// Sets the stop to draw: lParam is a `const StopFigures*`, or 0 for none. Not owned: the sender keeps
// it valid until it sends another (or 0).
inline constexpr UINT kStopGraphShow = WM_USER + 1;

inline constexpr COLORREF kStopGraphBackground = RGB(255, 255, 255);
inline constexpr COLORREF kSpeedTraceColour = RGB(0, 90, 200);
inline constexpr COLORREF kNotchTraceColour = RGB(0, 150, 70);
inline constexpr COLORREF kSpeedLimitColour = RGB(220, 40, 40);

// Where a stop's values land in the control's client area: the plot's rectangle and its scales.
struct StopGraphScale {
  RECT plot{};
  double farDistance = 1;   // at the plot's left edge
  double nearDistance = 0;  // at its right edge: the stop position, or past it after an overrun
  double distanceStep = 1;  // between two distance marks
  double topSpeed = 10;     // at the plot's top; 0 at its bottom
  double speedStep = 5;     // between two speed marks
  int lowNotch = -9;        // at the plot's bottom (the emergency brake)
  int highNotch = 5;        // at its top

  int X(double distance) const;
  int SpeedY(double speed) const;
  int NotchY(int notch) const;
};

// The scale that holds every point and limit of `stop` in a client area of `client`, at `dpi`.
StopGraphScale StopGraphScaleFor(const RECT& client, const StopFigures& stop, UINT dpi);

// Registers the class (a failure because it exists already is harmless).
void RegisterStopGraphView(HINSTANCE instance);
LRESULT CALLBACK StopGraphViewProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
