/*
 * Splits bytes, in one Scan pass, into UTF-8 runs, converted or copied whole, and stray bytes,
 * each shown as U+FFFD.
 */
#include "core/display_text.h"

namespace {

constexpr char16_t kReplacement = u'\uFFFD';
constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

// Calls `valid(offset, length)` for each longest run of UTF-8 and `stray()` for each byte between.
template <class Valid, class Stray>
void Scan(const std::string& bytes, Valid valid, Stray stray) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t start = i;
    std::size_t length = 0;
    char32_t code;
    while (i < bytes.size() && (length = DecodeUtf8At(bytes, i, code)) > 0) i += length;
    if (i > start) valid(start, i - start);
    // A byte that ends a run without decoding counts as stray and is skipped alone, so "A\xFFB"
    // yields A, U+FFFD, B.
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
