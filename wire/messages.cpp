#include "wire/messages.h"

#include "core/data_handler.h"

std::string ToTimeText(const TimeOfDay& time) {
  return std::to_string(time.hour) + ":" + std::to_string(time.minute) + ":" + std::to_string(time.second);
}

std::string AccountKey(const DataHandler& app) { return WideToUtf8(app.key.Get()); }
