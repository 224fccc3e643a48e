#include "core/plain_file_name.h"

std::optional<std::string> PlainFileName(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  std::string plain;
  // native(): std::wstring on Windows, bytes elsewhere; no conversion that could throw.
  for (const auto unit : name.native()) {
    if (unit < 0x20 || unit > 0x7E) return std::nullopt;
    plain += static_cast<char>(unit);
  }
  return plain;
}
