/*
 * Scales 96-DPI layout lengths to a window's DPI and back, and sizes windows so that their client
 * area scales with it. Each per-DPI user32 call is looked up once into a function-local static.
 * Where one is missing, the plain call is used at the system DPI and its result scaled with
 * MulDiv.
 */
#include "ui/dpi.h"

namespace {

// Looked up once in user32, which every window program has loaded: a missing export must not stop
// the program from starting, as a static import would.
template <typename Function>
Function User32Function(const char* name) {
  // GetModuleHandleW only finds an already loaded module and takes no reference, so nothing needs
  // freeing; a missing module or export gives nullptr.
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 != nullptr ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name)))
                           : nullptr;
}

using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
using GetSystemMetricsForDpiFunction = int(WINAPI*)(int, UINT);
using AdjustWindowRectExForDpiFunction = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);

UINT SystemDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : kLayoutDpi;
}

// The frame around a client area at `dpi`: what AdjustWindowRectEx adds on each side.
RECT FrameForDpi(DWORD style, DWORD exStyle, UINT dpi) {
  static const auto adjust = User32Function<AdjustWindowRectExForDpiFunction>("AdjustWindowRectExForDpi");
  RECT frame{0, 0, 0, 0};
  if (adjust != nullptr) {
    adjust(&frame, style, FALSE, exStyle, dpi);
  } else {
    // Without the per-DPI call the frame is measured at the system DPI and scaled: a left edge of
    // -8 at a system DPI of 96 becomes MulDiv(-8, 144, 96) = -12 at 144.
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    const UINT system = SystemDpi();
    frame.left = MulDiv(frame.left, static_cast<int>(dpi), static_cast<int>(system));
    frame.top = MulDiv(frame.top, static_cast<int>(dpi), static_cast<int>(system));
    frame.right = MulDiv(frame.right, static_cast<int>(dpi), static_cast<int>(system));
    frame.bottom = MulDiv(frame.bottom, static_cast<int>(dpi), static_cast<int>(system));
  }
  return frame;
}

}  // namespace

int ScaledForDpi(int length, UINT dpi) {
  // Zero is treated as the layout DPI; otherwise 20 at 120 DPI gives MulDiv(20, 120, 96) = 25.
  if (dpi == kLayoutDpi || dpi == 0) return length;
  return MulDiv(length, static_cast<int>(dpi), static_cast<int>(kLayoutDpi));
}

int UnscaledForDpi(int length, UINT dpi) {
  if (dpi == kLayoutDpi || dpi == 0) return length;
  return MulDiv(length, static_cast<int>(kLayoutDpi), static_cast<int>(dpi));
}

UINT DpiOfWindow(HWND window) {
  static const auto forWindow = User32Function<GetDpiForWindowFunction>("GetDpiForWindow");
  const UINT dpi = forWindow != nullptr ? forWindow(window) : 0;
  // A zero from GetDpiForWindow, as for an invalid handle, falls back to the system DPI.
  return dpi != 0 ? dpi : SystemDpi();
}

int SystemMetricForDpi(int index, UINT dpi) {
  static const auto forDpi = User32Function<GetSystemMetricsForDpiFunction>("GetSystemMetricsForDpi");
  if (forDpi != nullptr) return forDpi(index, dpi);
  return MulDiv(GetSystemMetrics(index), static_cast<int>(dpi), static_cast<int>(SystemDpi()));
}

SIZE OuterSizeForDpi(SIZE outer96, DWORD style, DWORD exStyle, UINT dpi) {
  if (dpi == kLayoutDpi) return outer96;
  const RECT frame96 = FrameForDpi(style, exStyle, kLayoutDpi);
  const RECT frame = FrameForDpi(style, exStyle, dpi);
  // The client size is recovered from the 96-DPI outer size and scaled on its own, then the target
  // DPI's frame is added. For example, a 420-pixel outer width with a 16-pixel frame leaves 404,
  // which becomes 606 at 144 before that frame is added.
  const int clientWidth = outer96.cx - (frame96.right - frame96.left);
  const int clientHeight = outer96.cy - (frame96.bottom - frame96.top);
  return SIZE{ScaledForDpi(clientWidth, dpi) + (frame.right - frame.left),
              ScaledForDpi(clientHeight, dpi) + (frame.bottom - frame.top)};
}
