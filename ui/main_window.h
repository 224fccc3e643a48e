#pragma once
// The window the user sees while the program runs: the status line, the connection bar under it,
// where to see the collected data, a button to the web site and the menu with the About and
// Settings windows, the history of runs and the change of key. It also hands over to the login
// window when there is no key, and keeps the program's icon in the notification area, where it
// goes when minimised.

#include <functional>

#include "platform/shell.h"
#include "ui/status_colours.h"
#include "ui/tray_icon.h"
#include "ui/window.h"

class AboutWindow;
class DebugKeyWindow;
class HistoryWindow;
class LoginWindow;
class SettingWindow;

// Posted by the main loop, both with zero parameters (the loop's side checks that its numbers match).
inline constexpr UINT MSG_SHOW_LOGIN = WM_APP + 1;      // 0x8001: no key; hide, show the login window
inline constexpr UINT MSG_STATUS_CHANGED = WM_APP + 2;  // 0x8002: repaint the status label and the bar

// Menu and button ids.
inline constexpr int kMenuAbout = 1;
inline constexpr int kMenuSettings = 3;
inline constexpr int kMenuHistory = 4;
inline constexpr int kMenuChangeKey = 5;
inline constexpr int kOpenSiteButton = 101;

// The question "取得キーを変更…" asks first, with はい and いいえ, in a box of the program's name.
inline constexpr wchar_t kChangeKeyQuestion[] =
    L"取得キーを変更しますか？\n未送信の記録は、元の取得キーでログインしたときに送信されます。";
inline constexpr wchar_t kChangeKeyCaption[] = L"ロコミル取得ソフト";

// The main loop's pass timer on the main window (see LoopPlatform::RestartPassTimer).
inline constexpr UINT_PTR kPassTimer = 1;

class MainWindow : public Window {
 public:
  // The shell opens the web site; it and the notification area outlive the window.
  explicit MainWindow(platform::Shell& shell = platform::SystemShell(), NotifyArea& notifyArea = SystemNotifyArea())
      : trayIcon(notifyArea), shell(shell) {}

  LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
  // Creates the main window and, hidden and owned by it, the secondary windows.
  bool Init(DataHandler* app, HINSTANCE instance) override;

  // Set by the entry point, which also releases them.
  AboutWindow* aboutWindow = nullptr;
  DebugKeyWindow* debugKeyWindow = nullptr;
  HistoryWindow* historyWindow = nullptr;
  LoginWindow* loginWindow = nullptr;
  SettingWindow* settingWindow = nullptr;
  int connBarIndex = -1;
  int statusLabelIndex = -1;
  // The status kinds' brushes and pens that the connection bar draws with.
  StatusDrawingObjects statusObjects;
  // Runs a pass of the main loop for a tick of the pass timer, which only a modal loop (a menu, a
  // message box, a window moved by its frame) dispatches; set by the entry point while the loop runs.
  std::function<void()> passTimerTick;
  // Gives the key up once the player has confirmed "取得キーを変更…": the stored key removed and the
  // account logged out; set by the entry point. The login window comes up after it.
  std::function<void()> changeKey;
  // Sent by another start of the program to this running copy (registered at run time by the entry
  // point); 0: none.
  UINT bringToFrontMessage = 0;

  // Restores and shows the window the user works with in front: the login window while it is up,
  // otherwise this one.
  void BringToFront();

  TrayIcon trayIcon;

 private:
  void OnTrayIcon(LPARAM mouseMessage);
  void ShowTrayMenu();
  void OnStatusChanged();
  // Hidden and disabled, the login window shown instead.
  void ShowLogin();
  void ConfirmKeyChange();

  platform::Shell& shell;
  // "TaskbarCreated": a (new) shell is up and the icon has to be added again; 0: none.
  UINT taskbarCreatedMessage = 0;
  // The status kind last shown, to tell a new failure from the same one going on.
  std::int32_t shownKind = Neutral;
};
