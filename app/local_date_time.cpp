#include "app/local_date_time.h"

#include <ctime>

LocalDateTime LocalDateTimeNow() {
  const std::time_t now = std::time(nullptr);
  // The C library's shared result: only the main thread asks, and it copies the fields at once.
  const std::tm* local = std::localtime(&now);
  if (local == nullptr) return LocalDateTime{1970, 1, 1, 0, 0, 0};
  return LocalDateTime{local->tm_year + 1900, local->tm_mon + 1, local->tm_mday,
                       local->tm_hour,        local->tm_min,     local->tm_sec};
}
