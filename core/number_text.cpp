#include "core/number_text.h"

#include <charconv>

std::string FixedText(double value, int decimals) {
  char buffer[400];  // room for any double in fixed notation (up to 309 integer digits)
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

std::string ShortestText(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}
