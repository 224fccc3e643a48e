#pragma once
// The program's icon in the notification area: its tooltip is the status line, a click or its menu
// brings the main window back, and a balloon tells of a new failure while the window is hidden.
// The icon belongs to the main window, which passes on the icon's messages; the shell calls go
// through NotifyArea, so that tests can record them.

#include <windows.h>

#include <shellapi.h>

#include "core/text_conversion.h"

// The icon's callback message to the main window (lParam: the mouse message on the icon).
inline constexpr UINT MSG_TRAY_ICON = WM_APP + 3;  // 0x8003
// Its menu's commands, sent to the main window as WM_COMMAND.
inline constexpr int kTrayMenuShow = 201;
inline constexpr int kTrayMenuQuit = 202;

// Shell_NotifyIconW, as the tray icon uses it.
class NotifyArea {
 public:
  virtual ~NotifyArea() = default;
  virtual bool Notify(DWORD message, NOTIFYICONDATAW& data) = 0;
};

// The shell's own.
NotifyArea& SystemNotifyArea();

class TrayIcon {
 public:
  explicit TrayIcon(NotifyArea& area) : area(area) {}
  ~TrayIcon() { Remove(); }
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Adds the icon for `window` (whose callback message is MSG_TRAY_ICON); false when the shell is not
  // up yet (at sign-in): the next Add, SetTip or balloon tries again.
  bool Add(HWND window, HICON icon, const WideString& status);
  // The tooltip follows the status line; adds the icon first if it is not there yet.
  void SetTip(const WideString& status);
  // A balloon notification with `text`.
  void ShowBalloon(const WideString& text);
  // Adds the icon again (the shell has restarted and lost it).
  void AddAgain();
  void Remove();
  bool Shown() const { return added; }

  // The tooltip for a status line: cut to the 127 characters a tooltip holds, ending with "…".
  static WideString TipText(const WideString& status);

 private:
  NOTIFYICONDATAW Data(UINT flags) const;
  bool AddNow();

  NotifyArea& area;
  HWND window = nullptr;
  HICON icon = nullptr;
  WideString tip;
  bool added = false;
};
