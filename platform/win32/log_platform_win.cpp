/*
 * Builds the log's Windows platform: the clock from GetLocalTime, and a fatal notice shown in a
 * modal box before quitting.
 */
#include <windows.h>

#include "platform/log_platform.h"

namespace platform {

LogPlatform RealLogPlatform() {
  LogPlatform real;
  real.localTime = [] {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return LocalTime{now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
  };
  real.fatalNotice = [](const std::string& message) {
    MessageBoxA(nullptr, message.c_str(), "ERROR", MB_OK);
    // PostQuitMessage posts to the calling thread's queue, so the quit reaches the loop of the
    // thread that logged.
    PostQuitMessage(0);
  };
  return real;
}

}  // namespace platform
