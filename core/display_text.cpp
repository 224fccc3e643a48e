#include "core/display_text.h"

#include <stdexcept>

WideString DisplayText(const std::string& bytes) {
  try {
    return Utf8ToWide(bytes);
  } catch (const std::range_error&) {
  }
  // Decode sequence by sequence: every valid one through the same conversion, every stray byte as
  // one replacement character.
  WideString wide;
  for (std::size_t i = 0; i < bytes.size();) {
    bool decoded = false;
    for (std::size_t length = 1; length <= 4 && i + length <= bytes.size(); ++length) {
      try {
        wide += Utf8ToWide(bytes.substr(i, length));
        i += length;
        decoded = true;
        break;
      } catch (const std::range_error&) {
      }
    }
    if (!decoded) {
      wide.push_back(u'\uFFFD');
      ++i;
    }
  }
  return wide;
}
