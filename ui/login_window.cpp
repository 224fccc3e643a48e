#include "ui/login_window.h"

#include "ui/site_address.h"
#include "ui/win_text.h"

namespace {

// The key box is multi-line, so Enter, or a key pasted with its line end, adds CR LF to the key; the
// service would refuse the key with it. White space at either end is no part of a key.
WideString WithoutSurroundingSpace(const WideString& typed) {
  constexpr char16_t kSpace[] = u" \t\r\n";
  const std::size_t first = typed.find_first_not_of(kSpace);
  if (first == WideString::npos) return u"";
  return typed.substr(first, typed.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

WideString LoginFailureText(std::int32_t loginFailure) {
  switch (loginFailure) {
    case LoginFailureKeyRejected: return u"FAIL: キーは間違っています。";
    case LoginFailureOther: return u"FAIL: ソフトの実行でのエラーが発生されました。";
    case LoginFailureNoKey: return u"FAIL: もう一度ログインして下さい。（NO_KEY）";
    default: return u"";
  }
}

bool LoginWindow::Init(DataHandler* data, HINSTANCE instance) {
  className = u"LoginWindow";
  title = u"ログイン";
  width = 500;
  height = 300;
  if (!Window::Init(data, instance)) return false;

  constexpr std::int32_t kKeyEditStyle = ES_MULTILINE | ES_AUTOVSCROLL | WS_TABSTOP | WS_VSCROLL;  // 0x210044
  constexpr std::int32_t kCheckStyle = BS_AUTOCHECKBOX | WS_TABSTOP;                               // 0x10003
  constexpr std::int32_t kButtonStyle = BS_DEFPUSHBUTTON | WS_TABSTOP;                             // 0x10001
  _CreateInstance(u"ログイン", u"STATIC", SS_CENTER, 30, 180, 20, AnchorStart, 0);
  // This label reaches ten pixels into the next one; the layout was drawn that way. As wide as the key
  // box, so that the sentence stays on one line with the longest domain a release may carry.
  _CreateInstance(SiteDomain() + u"アカウントの取得キーをご入力ください", u"STATIC", SS_CENTER, 50, 360, 40, AnchorStart, 0);
  _CreateInstance(u"取得キー", u"STATIC", SS_CENTER, 80, 60, 20, AnchorStart, 0);
  keyEdit = ControlHandle(_CreateInstance(u"", u"EDIT", kKeyEditStyle, 100, 360, 35, AnchorStart, 0));
  failureLabel = ControlHandle(_CreateInstance(LoginFailureText(account->login_failure()), u"STATIC", SS_CENTER, 140, 350,
                                               18, AnchorStart, kLoginFailureLabel));
  // Wide enough for its box and the whole text (19 characters of 12 pixels), at every DPI.
  launchCheck = ControlHandle(_CreateInstance(u"取得ソフトの起動の際、ゲームを起動する", u"BUTTON", kCheckStyle, 160, 260,
                                              17, AnchorStart, kLoginLaunchCheck));
  _CreateInstance(u"ログイン", u"BUTTON", kButtonStyle, 187, 60, 20, AnchorStart, kLoginButton);
  _CreateInstance(u"アカウントページへ", u"BUTTON", kButtonStyle, 210, 120, 20, AnchorStart, kAccountPageButton);
  return true;
}

void LoginWindow::AfterShow() {
  SetWindowTextW(failureLabel, AsWide(LoginFailureText(account->login_failure())));
  InvalidateRect(failureLabel, nullptr, FALSE);
}

LRESULT LoginWindow::HandleMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = true;
  switch (message) {
    case WM_CLOSE:
      // Without a key there is nothing to do: closing this window ends the program.
      PostQuitMessage(0);
      return 0;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kLoginButton: {
          if (keyEdit != nullptr) {
            wchar_t typed[kMaxKeyLength + 1];
            const int length = GetWindowTextW(keyEdit, typed, kMaxKeyLength + 1);
            // An empty box keeps the key as it was; the main loop then brings this window back.
            const WideString key =
                WithoutSurroundingSpace(FromWide(typed, static_cast<std::size_t>(length > 0 ? length : 0)));
            if (!key.empty()) account->SetKey(key);
          }
          if (saveConfig) saveConfig(app);
          if (owner != nullptr) {
            EnableWindow(owner->handle, TRUE);
            ShowAndRefresh(owner);
          }
          ShowWindow(handle, SW_HIDE);
          return 0;
        }
        case kAccountPageButton:
          shell.OpenInBrowser(AccountPageAddress());
          return 0;
        case kLoginLaunchCheck:
          // Saved with the next login click.
          app->settings.launch_game = SendMessageW(launchCheck, BM_GETCHECK, 0, 0) == BST_CHECKED;
          return 0;
        default:
          handled = false;
          return 0;
      }
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      if (reinterpret_cast<HWND>(lParam) == GetDlgItem(handle, kLoginFailureLabel)) {
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, app->failure_text_color);
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_MENU));
      }
      // No brush: the other labels keep the platform's default static colours.
      return 0;
    }
    default:
      handled = false;
      return 0;
  }
}
