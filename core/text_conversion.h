#pragma once
// The only conversions between narrow UTF-8 text and wide text in the program. Wide text is UTF-16
// in a std::u16string on every build, so conversions behave the same natively and on Windows;
// it becomes wchar_t only at the Win32 boundary.

#include <cstddef>
#include <string>

using WideString = std::u16string;

// Decodes UTF-8 into UTF-16 (code points above U+FFFF as surrogate pairs). Throws std::range_error
// with the text "bad conversion" on bytes that are not valid UTF-8.
WideString Utf8ToWide(const std::string& utf8);

// The UTF-8 sequence that starts at `at` (< bytes.size()): its length, with its code point in
// `code`, or 0 when the bytes there are not one (a stray byte, a sequence cut short, an overlong
// form, a surrogate, a value past U+10FFFF).
std::size_t DecodeUtf8At(const std::string& bytes, std::size_t at, char32_t& code);

// Encodes every 16-bit unit by itself as a code point of up to three bytes, so a surrogate pair
// becomes two three-byte sequences. Never fails.
std::string WideToUtf8(const WideString& wide);
