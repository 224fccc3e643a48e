#include "core/display_text.h"

namespace {

constexpr char16_t kReplacement = u'\uFFFD';
constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the UTF-8 sequence that starts at `at`, or 0 when the bytes there are none: the
// same rules as Utf8ToWide (no overlong forms, no surrogates, nothing past U+10FFFF), without the
// exception that a stray byte costs there.
std::size_t SequenceLength(const std::string& bytes, std::size_t at) {
  const unsigned char lead = static_cast<unsigned char>(bytes[at]);
  std::size_t length;
  char32_t code;
  char32_t minimum;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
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
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Calls `valid(offset, length)` for each longest run of UTF-8 and `stray()` for each byte between.
template <class Valid, class Stray>
void Scan(const std::string& bytes, Valid valid, Stray stray) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t start = i;
    std::size_t length = 0;
    while (i < bytes.size() && (length = SequenceLength(bytes, i)) > 0) i += length;
    if (i > start) valid(start, i - start);
    if (i < bytes.size()) {
      stray();
      ++i;
    }
  }
}

}  // namespace

WideString DisplayText(const std::string& bytes) {
  WideString wide;
  wide.reserve(bytes.size());
  Scan(
      bytes, [&](std::size_t at, std::size_t length) { wide += Utf8ToWide(bytes.substr(at, length)); },
      [&] { wide.push_back(kReplacement); });
  return wide;
}

std::string DisplayUtf8(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  Scan(
      bytes, [&](std::size_t at, std::size_t length) { text.append(bytes, at, length); },
      [&] { text += kReplacementUtf8; });
  return text;
}
