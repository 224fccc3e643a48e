#include "app/window_loop_platform.h"

#include <windows.h>

#include "app/launcher.h"
#include "ui/login_window.h"
#include "ui/main_window.h"

static_assert(kMsgShowLogin == MSG_SHOW_LOGIN && kMsgStatusChanged == MSG_STATUS_CHANGED,
              "the loop posts the messages the main window handles");

namespace {
constexpr DWORD kPassPauseMs = 10;
}  // namespace

bool WindowLoopPlatform::DispatchMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) return false;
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

bool WindowLoopPlatform::LoginWindowIsUp() {
  // The windows are this thread's own: asking costs no round trip to the window system.
  const LoginWindow* login = mainWindow.loginWindow;
  HWND main = mainWindow.handle;
  return main != nullptr && login != nullptr && login->handle != nullptr && !IsWindowVisible(main) &&
         !IsWindowEnabled(main) && IsWindowVisible(login->handle);
}
