#pragma once
// Wide text at the Win32 boundary: WideString holds UTF-16 in char16_t, which has the size and
// encoding of Windows' wchar_t, so the two convert by pointer only.

#include <cstddef>

#include "core/text_conversion.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wchar_t is UTF-16");

inline const wchar_t* AsWide(const WideString& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

inline WideString FromWide(const wchar_t* text, std::size_t length) {
  return WideString(reinterpret_cast<const char16_t*>(text), length);
}
