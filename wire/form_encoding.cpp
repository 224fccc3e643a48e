#include "wire/form_encoding.h"

namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')';
}

}  // namespace

std::string EncodeForm(const FormFields& fields) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  bool first = true;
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
