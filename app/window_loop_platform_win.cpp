#include "app/window_loop_platform.h"

#include <windows.h>

#include "app/launcher.h"
#include "core/error_text.h"
#include "core/log.h"
#include "ui/login_window.h"
#include "ui/main_window.h"

static_assert(kMsgShowLogin == MSG_SHOW_LOGIN && kMsgStatusChanged == MSG_STATUS_CHANGED,
              "the loop posts the messages the main window handles");

namespace {
constexpr DWORD kPassPauseMs = 10;
// The pass timer's period while the loop runs the passes itself: a modal loop's first pass comes at
// most this late, well within one poll period (41 passes), at a tenth of the ticks of the passes'
// rhythm.
constexpr DWORD kModalWatchMs = 100;

// SetTimer with the same id replaces the timer's period. A timer that cannot be set ticks no more,
// or at its old rhythm: worth an entry in error.log, not the end of the program; the passes then
// wait for a modal loop's end, as they did before there was a timer.
void SetPassTimer(HWND window, DWORD periodMs) {
  if (SetTimer(window, kPassTimer, periodMs, nullptr) == 0) {
    WriteLog(LogError, "SetTimer: " + ErrorText(GetLastError()));
  }
}
}  // namespace

bool WindowLoopPlatform::DispatchMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) return false;
    // The pass timer stands in for this loop only while a modal loop holds the thread; here the
    // loop's own pause sets the rhythm.
    if (message.message == WM_TIMER && message.hwnd == mainWindow.handle && message.wParam == kPassTimer) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

void WindowLoopPlatform::PostToMainWindow(unsigned message) { mainWindow.PostAppMessage(message); }

void WindowLoopPlatform::Beep() { MessageBeep(MB_ICONEXCLAMATION); }

bool WindowLoopPlatform::MainWindowExists() { return mainWindow.handle != nullptr; }

bool WindowLoopPlatform::MainWindowIsActive() { return GetActiveWindow() == mainWindow.handle; }

void WindowLoopPlatform::FlashMainWindow() {
  // Caption and taskbar button flash until the window is focused; the main window stops it then.
  FLASHWINFO flash{sizeof(FLASHWINFO), mainWindow.handle, FLASHW_ALL | FLASHW_TIMER, 0, 0};
  FlashWindowEx(&flash);
}

void WindowLoopPlatform::StartLauncherThread() { ::StartLauncherThread(shell); }

void WindowLoopPlatform::Pause() { Sleep(kPassPauseMs); }

// The timer runs for as long as the main window: menus, message boxes and the move and size loop
// dispatch timer messages to the thread's windows, whoever entered them.
void WindowLoopPlatform::WatchForModalLoops() { SetPassTimer(mainWindow.handle, kModalWatchMs); }

// Inside a modal loop its period is the pass's pause, so that a pass ticked by it is followed by
// the same pause as one of the loop.
void WindowLoopPlatform::RestartPassTimer() { SetPassTimer(mainWindow.handle, kPassPauseMs); }

bool WindowLoopPlatform::LoginWindowIsUp() {
  // The windows are this thread's own: asking costs no round trip to the window system.
  const LoginWindow* login = mainWindow.loginWindow;
  HWND main = mainWindow.handle;
  return main != nullptr && login != nullptr && login->handle != nullptr && !IsWindowVisible(main) &&
         !IsWindowEnabled(main) && IsWindowVisible(login->handle);
}
