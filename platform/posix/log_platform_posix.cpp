#include <cstdio>
#include <ctime>

#include "platform/log_platform.h"

namespace platform {

LogPlatform RealLogPlatform() {
  LogPlatform real;
  real.localTime = [] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return LocalTime{static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                     static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                     static_cast<unsigned>(local.tm_sec)};
  };
  // The native build has no message box and no message loop: the notice goes to stderr.
  real.fatalNotice = [](const std::string& message) { std::fprintf(stderr, "FATAL: %s\n", message.c_str()); };
  return real;
}

}  // namespace platform
