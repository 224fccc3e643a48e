#pragma once
// Wide text at the Win32 boundary (AsWide, FromWide) and the text of a window.

#include <windows.h>

#include <string>

#include "platform/win32/wide_text_win.h"

// The whole text of a window (control), read afresh.
inline WideString WindowText(HWND window) {
  std::wstring buffer(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  int length = GetWindowTextW(window, buffer.data(), static_cast<int>(buffer.size()));
  return FromWide(buffer.data(), static_cast<std::size_t>(length < 0 ? 0 : length));
}
