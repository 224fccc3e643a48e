#pragma once
// What the error log needs from the platform: the local wall-clock time for an entry's head line
// and the user-facing end of a FATAL entry. Tests put in their own through ScopedLogPlatform.

#include <functional>
#include <string>

namespace platform {

struct LocalTime {
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

struct LogPlatform {
  std::function<LocalTime()> localTime;
  // Shows the message in a modal box captioned "ERROR", then asks the main loop to quit (code 0).
  std::function<void(const std::string& message)> fatalNotice;
};

// The platform's own: GetLocalTime, MessageBoxA and PostQuitMessage on Windows; natively the C
// library's local time and a line on stderr.
LogPlatform RealLogPlatform();

// The one in use; the real platform unless a test has replaced it.
const LogPlatform& CurrentLogPlatform();

// Replaces the log's platform for the lifetime of the object (tests only; not thread-safe to
// construct while other threads write log entries).
class ScopedLogPlatform {
 public:
  explicit ScopedLogPlatform(LogPlatform replacement);
  ~ScopedLogPlatform();
  ScopedLogPlatform(const ScopedLogPlatform&) = delete;
  ScopedLogPlatform& operator=(const ScopedLogPlatform&) = delete;

 private:
  LogPlatform saved;
};

}  // namespace platform
