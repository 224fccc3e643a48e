#pragma once
// The least a Windows program can idle in: one plain window and a PeekMessage + Sleep(10) loop. The
// bare-loop baseline is only this; the job baseline does the program's job inside the same loop.

#include <windows.h>

namespace bare_window {

inline LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Registers `className` and shows a 400 x 200 window of it; closing it ends the loop. Null on failure
// (`failed` names the call).
inline HWND Show(HINSTANCE instance, const wchar_t* className, const wchar_t* title, const char*& failed) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WindowProcedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = className;
  if (!RegisterClassExW(&windowClass)) {
    failed = "RegisterClassExW failed";
    return nullptr;
  }
  HWND window = CreateWindowExW(0, className, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 400, 200,
                                nullptr, nullptr, instance, nullptr);
  if (window == nullptr) {
    failed = "CreateWindowExW failed";
    return nullptr;
  }
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  return window;
}

// One pass's messages, dispatched; false once the window has been closed (WM_QUIT).
inline bool DispatchMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) return false;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

}  // namespace bare_window
