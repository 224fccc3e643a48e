/*
 * Writes form fields as a URL-encoded body and reads such a body back. The decoder only undoes %XX
 * escapes and does not turn '+' into a space; the encoder writes a space as %20, never as '+'.
 */
#include "wire/form_encoding.h"

#include <algorithm>

namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string EncodeForm(const FormFields& fields) {
  // Each escaped byte becomes two upper-case digits: byte 0xE3 gives c >> 4 = 14 and c & 0x0F = 3,
  // so "%E3"; a NUL byte gives "%00".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  bool first = true;
  // A multimap iterates in ascending name order, with repeated names in the order they were
  // inserted, which fixes the byte order of the body.
  for (const auto& [name, value] : fields) {
    if (!first) encoded += '&';
    first = false;
    encoded += name;
    encoded += '=';
    for (const char byte : value) {
      const auto c = static_cast<unsigned char>(byte);
      if (IsUnreserved(c)) {
        encoded += byte;
      } else {
        encoded += '%';
        encoded += kHex[c >> 4];
        encoded += kHex[c & 0x0F];
      }
    }
  }
  return encoded;
}

FormFields DecodeForm(const std::string& encoded) {
  FormFields fields;
  for (std::size_t start = 0; start < encoded.size();) {
    std::size_t end = encoded.find('&', start);
    if (end == std::string::npos) end = encoded.size();
    const std::string pair = encoded.substr(start, end - start);
    // A pair without '=' gets equals == pair.size(): the whole pair is the name, the value loop
    // never runs, and the value is empty.
    const std::size_t equals = std::min(pair.find('='), pair.size());
    std::string value;
    for (std::size_t i = equals + 1; i < pair.size(); ++i) {
      // An escape is decoded only when both hex digits exist and are valid. "a=%41" gives "A",
      // while "a=%4" and "a=%G1" keep the '%' and go on byte by byte.
      const int high = pair[i] == '%' && i + 2 < pair.size() ? HexValue(pair[i + 1]) : -1;
      const int low = high >= 0 ? HexValue(pair[i + 2]) : -1;
      if (low < 0) {
        value += pair[i];
        continue;
      }
      value += static_cast<char>(high * 16 + low);
      i += 2;
    }
    fields.emplace(pair.substr(0, equals), std::move(value));
    // Skipping the '&' past the end stops the loop, so a trailing '&' adds no empty field. "&&" in
    // the middle adds a field with an empty name.
    start = end + 1;
  }
  return fields;
}
