/*
 * Converts between UTF-8 bytes and UTF-16 units, with no shared state. Utf8ToWide walks its input
 * one sequence at a time through DecodeUtf8At, which checks each sequence and reports its length,
 * and splits code points past U+FFFF into surrogate pairs. WideToUtf8 encodes each unit alone in
 * one to three bytes.
 */
#include "core/text_conversion.h"

#include <stdexcept>

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::size_t DecodeUtf8At(const std::string& bytes, std::size_t at, char32_t& code) {
  // Reads bytes[at] without a bounds check, which is why callers must keep `at` below
  // bytes.size().
  const unsigned char lead = static_cast<unsigned char>(bytes[at]);
  std::size_t length;
  char32_t minimum;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    // The lead byte's payload bits seed the code point: for C3 A9 it is 0x03, and the loop makes
    // (0x03 << 6) | 0x29 = U+00E9, above the two-byte minimum of 0x80.
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() - at < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char byte = static_cast<unsigned char>(bytes[at + k]);
    if (!IsContinuation(byte)) return 0;
    code = (code << 6) | (byte & 0x3F);
  }
  // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not UTF-8.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

WideString Utf8ToWide(const std::string& utf8) {
  WideString wide;
  // A sequence of n bytes yields at most n units, so the input's size is always enough.
  wide.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t code;
    const std::size_t length = DecodeUtf8At(utf8, i, code);
    if (length == 0) throw std::range_error("bad conversion");
    // U+1F600 becomes 0xF600, then 0xD800 + 0x3D and 0xDC00 + 0x200, giving D83D DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      wide.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      wide.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return wide;
}

std::string WideToUtf8(const WideString& wide) {
  std::string utf8;
  utf8.reserve(wide.size() * 3);
  for (char16_t unit : wide) {
    if (unit < 0x80) {
      utf8.push_back(static_cast<char>(unit));
    } else if (unit < 0x800) {
      utf8.push_back(static_cast<char>(0xC0 | (unit >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else {
      utf8.push_back(static_cast<char>(0xE0 | (unit >> 12)));
      utf8.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    }
  }
  return utf8;
}
