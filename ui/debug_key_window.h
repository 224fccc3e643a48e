#pragma once
// A form for a debug key. It is created with the other windows but nothing opens it, and the key
// read by "SET" is not used yet.

#include "ui/window.h"

inline constexpr int kDebugKeySetButton = 101;
inline constexpr int kMaxDebugKeyLength = 18;

class DebugKeyWindow : public Window {
 public:
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
  bool Init(DataHandler* app, HINSTANCE instance) override;

  HWND debugKeyEdit = nullptr;
};
