#pragma once
// The lines this program knows, keyed by the slug the game names them with: the number the service
// knows the line by and the Japanese name shown on the status line. Read-only; any thread may look up.

#include <cstdint>
#include <map>
#include <string>

#include "core/text_conversion.h"

struct LineEntry {
  std::int32_t number = 0;  // the service's line number, not a position in the table
  WideString name;
};

// Ordered by plain byte-wise comparison of the slugs.
using LineCatalogue = std::map<std::string, LineEntry>;

const LineCatalogue& TheLineCatalogue();

// The line's name, or "不明（" + slug + "）" for a slug the table does not hold. Never fails: bytes of
// the slug that are not UTF-8 show as U+FFFD.
WideString LineName(const std::string& slug);

// True and the line's number when the slug is in the table (exact, case-sensitive match).
bool LineNumber(const std::string& slug, std::int32_t& number);
