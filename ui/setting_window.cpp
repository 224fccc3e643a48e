#include "ui/setting_window.h"

#include "ui/win_text.h"

bool SettingWindow::Init(DataHandler* data, HINSTANCE instance) {
  className = u"SettingWindow";
  title = u"設定";
  width = 300;
  height = 350;
  if (!Window::Init(data, instance)) return false;

  constexpr std::int32_t kCheckStyle = BS_AUTOCHECKBOX | WS_TABSTOP;  // 0x10003
  _CreateInstance(u"設定", u"STATIC", SS_CENTER, 30, 180, 20, AnchorStart, 0);
  // The check boxes are wide enough for their box and whole text at every DPI (rounding leaves the
  // box a pixel wider at 192 DPI than twice its 96-DPI size).
  launchCheck = ControlHandle(
      _CreateInstance(u"起動の際、ゲームを起動する", u"BUTTON", kCheckStyle, 50, 190, 30, AnchorStart, kLaunchGameCheck));
  _CreateInstance(u"取得に関する設定", u"STATIC", SS_CENTER, 100, 180, 20, AnchorStart, 0);
  // The alternative method is chosen when the game is attached, hence the restart in the text.
  alternativeCheck = ControlHandle(_CreateInstance(u"代替取得方法を使用（再起動が必要）", u"BUTTON", kCheckStyle, 120, 220,
                                                   30, AnchorStart, kAlternativeCheck));
  _CreateInstance(u"その他の設定", u"STATIC", SS_CENTER, 160, 180, 20, AnchorStart, 0);
  startAtSignInCheck = ControlHandle(_CreateInstance(u"Windowsへのサインイン時に起動する", u"BUTTON", kCheckStyle, 180,
                                                     220, 30, AnchorStart, kStartAtSignInCheck));
  // Like the alternative method, recording starts or stops at the next attach.
  recordCheck = ControlHandle(_CreateInstance(u"ゲームデータを記録する（不具合の報告用）", u"BUTTON", kCheckStyle, 210, 270, 30,
                                              AnchorStart, kRecordGameDataCheck));
  // Below the last row of boxes (the recording box takes y 210), so that it covers none of them.
  signInFailureLabel =
      ControlHandle(_CreateInstance(u"", u"STATIC", SS_CENTER, 250, 260, 20, AnchorStart, kSignInFailureLabel));
  return true;
}

void SettingWindow::AfterShow() {
  SendMessageW(launchCheck, BM_SETCHECK, app->settings.launch_game ? BST_CHECKED : BST_UNCHECKED, 0);
  SendMessageW(alternativeCheck, BM_SETCHECK, app->settings.isload_alternative ? BST_CHECKED : BST_UNCHECKED, 0);
  SendMessageW(recordCheck, BM_SETCHECK, app->settings.record_game_data ? BST_CHECKED : BST_UNCHECKED, 0);
  SendMessageW(startAtSignInCheck, BM_SETCHECK, app->settings.start_at_sign_in ? BST_CHECKED : BST_UNCHECKED, 0);
  SetWindowTextW(signInFailureLabel, L"");
}

// At the click rather than at the close, so that a failure is still seen in this window: the box is
// cleared again and the text stays until the user next changes a setting or closes the window.
void SettingWindow::ChangeStartAtSignIn() {
  const bool wanted = SendMessageW(startAtSignInCheck, BM_GETCHECK, 0, 0) == BST_CHECKED;
  if (!setStartAtSignIn || setStartAtSignIn(wanted)) {
    app->settings.start_at_sign_in = wanted;
    SetWindowTextW(signInFailureLabel, L"");
    return;
  }
  app->settings.start_at_sign_in = false;
  SendMessageW(startAtSignInCheck, BM_SETCHECK, BST_UNCHECKED, 0);
  SetWindowTextW(signInFailureLabel, AsWide(kSignInFailureText));
}

LRESULT SettingWindow::HandleMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = true;
  switch (message) {
    case WM_CLOSE:
      // A failed save is not reported; the window closes anyway.
      if (saveConfig) saveConfig(app);
      HideAndEnableOwner();
      return 0;
    case WM_COMMAND:
      // A failure text speaks of the last change only: the next one takes it away.
      if (HIWORD(wParam) == BN_CLICKED) SetWindowTextW(signInFailureLabel, L"");
      switch (LOWORD(wParam)) {
        case kLaunchGameCheck:
          app->settings.launch_game = SendMessageW(launchCheck, BM_GETCHECK, 0, 0) == BST_CHECKED;
          break;
        case kAlternativeCheck:
          app->settings.isload_alternative = SendMessageW(alternativeCheck, BM_GETCHECK, 0, 0) == BST_CHECKED;
          break;
        case kRecordGameDataCheck:
          app->settings.record_game_data = SendMessageW(recordCheck, BM_GETCHECK, 0, 0) == BST_CHECKED;
          break;
        case kStartAtSignInCheck:
          ChangeStartAtSignIn();
          break;
        default:
          break;
      }
      return 0;
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lParam) == signInFailureLabel) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, app->failure_text_color);
        return reinterpret_cast<LRESULT>(backgroundBrush.Get());
      }
      handled = false;
      return 0;
    default:
      handled = false;
      return 0;
  }
}
