#pragma once
// The windows' layouts are drawn for 96 DPI; here is what scales them to the DPI of the monitor a
// window is on. The per-DPI calls came with Windows 10 version 1607: on a system without them the
// program still starts, and lays out for the system's DPI.

#include <windows.h>

// The DPI every layout, font height and drawing size of the program is given for.
inline constexpr UINT kLayoutDpi = 96;

// A length of a 96-DPI layout at `dpi`, rounded to the nearest pixel (negative offsets too).
int ScaledForDpi(int length, UINT dpi);

// A length at `dpi` in the pixels of the 96-DPI layout, rounded to the nearest pixel.
int UnscaledForDpi(int length, UINT dpi);

// The DPI of the monitor a window is on (GetDpiForWindow); the system's where that call is missing.
UINT DpiOfWindow(HWND window);

// GetSystemMetricsForDpi, or the system's metric scaled from the system's DPI where it is missing.
int SystemMetricForDpi(int index, UINT dpi);

// The outer size of a window of the given style and extended style (no menu) whose client area is
// that of a window of `outer96` outer size at 96 DPI, scaled to `dpi`: so that the controls, placed
// from the client area's centre and edges, keep their places at every DPI.
SIZE OuterSizeForDpi(SIZE outer96, DWORD style, DWORD exStyle, UINT dpi);
