#pragma once
// A time of the game's clock: hour, minute and second, as the game holds them. The session notes
// arrivals and departures in it, and the stop record writes it (wire/stop_record.h, ToTimeText).

#include <cstdint>

struct TimeOfDay {
  std::int32_t hour = 0;
  std::int32_t minute = 0;
  std::int32_t second = 0;
};
