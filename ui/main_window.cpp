#include "ui/main_window.h"

#include "ui/about_window.h"
#include "ui/conn_bar.h"
#include "ui/debug_key_window.h"
#include "ui/history_window.h"
#include "ui/login_window.h"
#include "ui/setting_window.h"
#include "ui/site_address.h"
#include "ui/win_text.h"

bool MainWindow::Init(DataHandler* data, HINSTANCE instance) {
  className = u"MainWindow";
  title = u"ロコミル取得ソフト（v" + Utf8ToWide(data->app_version) + u")";
  if (!Window::Init(data, instance)) return false;

  // Wide enough for the offline text's second line with a four-digit count (about 312 px in the
  // 12 px font); two lines fit its height.
  statusLabelIndex = _CreateInstance(u"Status Message", u"STATIC", SS_CENTER, 10, 360, 30, AnchorCentre, 0);
  connBarIndex = _CreateInstance(u"", u"ConnBar", 0, -24, 120, 15, AnchorCentre, 0);
  _CreateInstance(u"取得したデータを" + SiteAddress() + u"でご覧になれます。", u"STATIC", SS_CENTER, -26, 400, 20,
                  AnchorEnd, 0);
  _CreateInstance(u"ブラウザで開く", u"BUTTON", BS_DEFPUSHBUTTON, -6, 160, 20, AnchorEnd, kOpenSiteButton);

  // Attaching the menu shrinks the client area; the WM_SIZE that follows places the controls again.
  HMENU bar = CreateMenu();
  HMENU software = CreateMenu();
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(software), L"ソフト");
  AppendMenuW(software, MF_STRING, kMenuAbout, L"本ソフトについて");
  AppendMenuW(software, MF_STRING, kMenuSettings, L"設定");
  AppendMenuW(software, MF_STRING, kMenuHistory, L"記録の履歴");
  AppendMenuW(software, MF_STRING, kMenuChangeKey, L"取得キーを変更…");
  SetMenu(handle, bar);

  // The shell announces itself with this message when it starts (after the program at sign-in) or
  // restarts. The program runs elevated and the shell does not: let the announcement and the icon's
  // own messages through.
  taskbarCreatedMessage = RegisterWindowMessageW(L"TaskbarCreated");
  if (taskbarCreatedMessage != 0) ChangeWindowMessageFilterEx(handle, taskbarCreatedMessage, MSGFLT_ALLOW, nullptr);
  ChangeWindowMessageFilterEx(handle, MSG_TRAY_ICON, MSGFLT_ALLOW, nullptr);
  const HICON smallIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kProgramIconResource), IMAGE_ICON,
                                                        GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  trayIcon.Add(handle, smallIcon, data->statusLine.status_text.Get());

  // Their windows stay hidden until a menu command or the main loop asks for them; a failure has
  // been logged FATAL already, which ends the program.
  Window* secondary[] = {aboutWindow, debugKeyWindow, loginWindow, settingWindow, historyWindow};
  for (Window* window : secondary) {
    if (window == nullptr) continue;
    window->owner = this;
    window->Init(data, instance);
  }
  return true;
}

void MainWindow::BringToFront() {
  // While the login window is up the main window is hidden and disabled, and must stay so.
  const bool loginUp = loginWindow != nullptr && loginWindow->handle != nullptr && IsWindowVisible(loginWindow->handle);
  HWND front = loginUp ? loginWindow->handle : handle;
  if (IsIconic(front)) {
    ShowWindow(front, SW_RESTORE);
  } else if (!IsWindowVisible(front)) {
    ShowWindow(front, SW_SHOW);
  }
  SetForegroundWindow(front);
}

void MainWindow::OnTrayIcon(LPARAM mouseMessage) {
  switch (mouseMessage) {
    case WM_LBUTTONUP:
      BringToFront();
      break;
    case WM_RBUTTONUP:
    case WM_CONTEXTMENU:
      ShowTrayMenu();
      break;
    default:
      break;
  }
}

void MainWindow::ShowTrayMenu() {
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, kTrayMenuShow, L"表示");
  AppendMenuW(menu, MF_STRING, kTrayMenuQuit, L"終了");
  POINT cursor{};
  GetCursorPos(&cursor);
  // Without the foreground the menu would not close when the user clicks elsewhere; the null
  // message after it lets the next click open it again.
  SetForegroundWindow(handle);
  TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, cursor.x, cursor.y, 0, handle, nullptr);
  PostMessageW(handle, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

void MainWindow::OnStatusChanged() {
  // The kind first, then the text: the order in which writers store them.
  const std::int32_t kind = app->statusLine.status_kind.load();
  const WideString text = app->statusLine.status_text.Get();
  ConnBarBrushes brushes{nullptr, nullptr};
  HPEN outline = nullptr;
  if (kind >= 0 && kind < 3) {  // an unknown kind draws nothing rather than reading past the sets
    brushes.fill = statusObjects.fill[static_cast<std::size_t>(kind)];
    brushes.active = statusObjects.active[static_cast<std::size_t>(kind)];
    outline = statusObjects.outline[static_cast<std::size_t>(kind)];
  }
  SendMessageW(ControlHandle(connBarIndex), kConnBarSetColours, reinterpret_cast<WPARAM>(&brushes),
               reinterpret_cast<LPARAM>(outline));
  HWND label = ControlHandle(statusLabelIndex);
  SetWindowTextW(label, AsWide(text));
  InvalidateRect(label, nullptr, FALSE);

  trayIcon.SetTip(text);
  // Once per failure: the offline text changes with every count of waiting records and stays a
  // failure; the user who can see the window needs no balloon.
  if (kind == Failure && shownKind != Failure && !IsWindowVisible(handle)) trayIcon.ShowBalloon(text);
  shownKind = kind;
}

void MainWindow::ShowLogin() {
  EnableWindow(handle, FALSE);
  ShowWindow(handle, SW_HIDE);
  ShowAndRefresh(loginWindow);
}

void MainWindow::ConfirmKeyChange() {
  // The box runs a modal loop of its own; the pass timer's ticks it dispatches go on running the
  // main loop's passes, so the game is read while the player makes up their mind.
  if (MessageBoxW(handle, kChangeKeyQuestion, kChangeKeyCaption, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  if (changeKey) changeKey();
  // The key given up is not left in the login window's box for anyone to see: it starts empty.
  if (loginWindow != nullptr && loginWindow->keyEdit != nullptr) SetWindowTextW(loginWindow->keyEdit, L"");
  // At once, after the box has enabled this window again on its way out; the main loop, which finds
  // no key, would bring the login window up at its next pass.
  ShowLogin();
}

LRESULT MainWindow::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = true;
  if (bringToFrontMessage != 0 && message == bringToFrontMessage) {
    BringToFront();
    return 0;
  }
  if (taskbarCreatedMessage != 0 && message == taskbarCreatedMessage) {
    trayIcon.AddAgain();
    return 0;
  }
  switch (message) {
    case WM_SETFOCUS:
      // The main loop flashes the window after a tracking failure until the user comes to it.
      if (app->latches.failure_alerted && handle != nullptr) {
        FLASHWINFO flash{};
        flash.cbSize = sizeof flash;
        flash.hwnd = handle;
        flash.dwFlags = FLASHW_STOP;
        flash.uCount = 0;
        flash.dwTimeout = 0;
        FlashWindowEx(&flash);
      }
      return 0;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kMenuAbout:
          EnableWindow(handle, FALSE);
          ShowAndRefresh(aboutWindow);
          return 0;
        case kMenuSettings:
          EnableWindow(handle, FALSE);
          ShowAndRefresh(settingWindow);
          return 0;
        case kMenuHistory:
          EnableWindow(handle, FALSE);
          ShowAndRefresh(historyWindow);
          return 0;
        case kMenuChangeKey:
          ConfirmKeyChange();
          return 0;
        case kOpenSiteButton:
          shell.OpenInBrowser(SiteAddress());
          return 0;
        case kTrayMenuShow:
          BringToFront();
          return 0;
        case kTrayMenuQuit:
          // As the close box does: the window goes, and with it the program.
          PostMessageW(handle, WM_CLOSE, 0, 0);
          return 0;
        default:
          return DefWindowProcW(window, message, wParam, lParam);
      }
    case MSG_SHOW_LOGIN:
      // Posted on every pass while there is no key: once the login window is up this only hides
      // the main window again.
      ShowLogin();
      return 0;
    case MSG_STATUS_CHANGED:
      OnStatusChanged();
      return 0;
    case WM_TIMER:
      if (wParam != kPassTimer) {
        handled = false;
        return 0;
      }
      if (passTimerTick) passTimerTick();
      return 0;
    case MSG_TRAY_ICON:
      OnTrayIcon(lParam);
      return 0;
    case WM_SIZE:
      // Minimised, the window leaves the taskbar; the icon brings it back.
      if (wParam == SIZE_MINIMIZED) ShowWindow(handle, SW_HIDE);
      handled = false;  // the controls are placed as in every window
      return 0;
    case WM_DESTROY:
      trayIcon.Remove();
      handled = false;  // and the program quits, as when any window goes
      return 0;
    default:
      handled = false;
      return 0;
  }
}
