/*
 * Pumps this thread's messages with a deadline, reads painted client pixels back through a
 * top-down 32-bit DIB section, and tears windows and their classes down. PumpUntil and
 * DestroyAndUnregister both drain through DrainOnce, so WM_QUIT seen by either feeds the one
 * counter that QuitCount reports and ResetQuitCount clears.
 */
#include "tests/support/window_harness_win.h"

#include <cstdio>

namespace window_harness {
namespace {

int g_quits = 0;

void DrainOnce() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    // WM_QUIT is counted and not dispatched, and draining goes on to the rest of the queue.
    if (message.message == WM_QUIT) {
      ++g_quits;
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    DrainOnce();
    // `done` is checked after each drain, so even a timeout of 0 drains once and checks once.
    if (done()) return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    // Waits at most 10 ms, or the remaining time when less (4 ms left: 4 ms), returning early when
    // any input arrives.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now < 10 ? deadline - now : 10),
                              QS_ALLINPUT);
  }
}

void PumpFor(DWORD ms) {
  // The condition never holds, so this pumps until the time is up.
  PumpUntil([] { return false; }, ms);
}

int QuitCount() { return g_quits; }
void ResetQuitCount() { g_quits = 0; }

COLORREF Pixel(HWND window, int x, int y) {
  HDC dc = GetDC(window);
  const COLORREF colour = GetPixel(dc, x, y);
  ReleaseDC(window, dc);
  return colour;
}

std::vector<COLORREF> ClientPixels(HWND window, int& width, int& height) {
  RECT client{};
  GetClientRect(window, &client);
  width = client.right;
  height = client.bottom;
  // With an empty client area the size is 0 and an empty vector is returned.
  std::vector<COLORREF> pixels(static_cast<std::size_t>(width) * height, CLR_INVALID);
  if (width <= 0 || height <= 0) return pixels;

  // Copy the painted area into a 32-bit DIB: one round trip instead of one per pixel.
  HDC source = GetDC(window);
  HDC memory = CreateCompatibleDC(source);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height makes row 0 the top, so pixel (x, y) is at index y * width + x.
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY);
  // Completes the BitBlt before its bits are read directly.
  GdiFlush();
  const auto* bgrx = static_cast<const unsigned char*>(bits);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // The DIB stores each pixel as blue, green, red, padding.
    pixels[i] = RGB(bgrx[4 * i + 2], bgrx[4 * i + 1], bgrx[4 * i]);
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, source);
  return pixels;
}

std::vector<COLORREF> PixelRow(HWND window, int y) {
  int width = 0, height = 0;
  std::vector<COLORREF> all = ClientPixels(window, width, height);
  if (y < 0 || y >= height) return {};
  // For width 200 and y 3 this copies elements 600 to 799.
  return std::vector<COLORREF>(all.begin() + static_cast<std::ptrdiff_t>(y) * width,
                               all.begin() + static_cast<std::ptrdiff_t>(y + 1) * width);
}

std::string ColourText(COLORREF colour) {
  if (colour == CLR_INVALID) return "CLR_INVALID";
  char text[32];
  std::snprintf(text, sizeof text, "RGB(%u,%u,%u)", GetRValue(colour), GetGValue(colour), GetBValue(colour));
  return text;
}

RECT PlacementInParent(HWND control) {
  RECT rect{};
  GetWindowRect(control, &rect);
  // Maps both corners of the rectangle, as two points, from screen coordinates into the parent's
  // client area.
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

void DestroyAndUnregister(HWND window, const std::wstring& className) {
  if (window != nullptr && IsWindow(window)) DestroyWindow(window);
  UnregisterClassW(className.c_str(), GetModuleHandleW(nullptr));
  // Handles the messages the destruction caused, counting any quit message posted.
  DrainOnce();
}

}  // namespace window_harness
