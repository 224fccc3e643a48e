/*
 * Fills a LogHooks with the two Windows callbacks.
 */
#include "platform/win32/log_hooks_win.h"

#include <windows.h>

namespace platform {

LogHooks WindowsLogHooks() {
  LogHooks hooks;
  hooks.localTime = [] {
    SYSTEMTIME now;
    GetLocalTime(&now);
    // Year, weekday and milliseconds are dropped; LocalTime keeps month, day, hour, minute and
    // second.
    return LocalTime{now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
  };
  hooks.fatalNotice = [](const std::string& message) {
    MessageBoxA(nullptr, message.c_str(), "ERROR", MB_OK);
    // MessageBoxA returns only after OK is pressed, so the quit is posted once the message has
    // been seen.
    PostQuitMessage(0);
  };
  return hooks;
}

}  // namespace platform
