#include "ui/debug_key_window.h"

bool DebugKeyWindow::Init(DataHandler* data, HINSTANCE instance) {
  className = u"DebugKeyWindow";
  title = u"デバッグキー入力";
  width = 300;
  height = 350;
  if (!Window::Init(data, instance)) return false;

  _CreateInstance(u"デバッグコードを入力", u"STATIC", SS_CENTER, 30, 180, 20, AnchorStart, 0);
  // Reaches down over the next three controls; the layout was drawn that way.
  _CreateInstance(
      u"本ソフトの安定性や操作を向上するため、デバッグキーを配布することがあります。\r\n\r\n"
      u"デバッグキーがございましたらこちらへ入力して下さい。",
      u"STATIC", SS_LEFT, 60, 180, 160, AnchorStart, 0);
  _CreateInstance(u"デバッグキー", u"STATIC", SS_LEFT, 170, 180, 20, AnchorStart, 0);
  debugKeyEdit = ControlHandle(_CreateInstance(u"", u"EDIT", 0, 190, 180, 17, AnchorStart, 0));
  SendMessageW(debugKeyEdit, EM_LIMITTEXT, kMaxDebugKeyLength, 0);
  _CreateInstance(u"SET", u"BUTTON", BS_PUSHBUTTON, 216, 60, 20, AnchorStart, kDebugKeySetButton);
  return true;
}

LRESULT DebugKeyWindow::HandleMessage(HWND, UINT message, WPARAM wParam, LPARAM, bool& handled) {
  handled = true;
  switch (message) {
    case WM_CLOSE:
      HideAndEnableOwner();
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == kDebugKeySetButton) {
        // What a debug key would unlock is not settled yet: the text is read and dropped.
        wchar_t typed[kMaxDebugKeyLength + 2];
        GetWindowTextW(debugKeyEdit, typed, kMaxDebugKeyLength + 2);
      }
      return 0;
    default:
      handled = false;
      return 0;
  }
}
