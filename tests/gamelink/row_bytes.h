#pragma once
// What a snapshot read into one row's field: the snapshot tests' way to compare fields row by row.

#include <cstddef>
#include <string>

#include "gamelink/game_snapshot.h"

// The bytes of row `row`'s field in `s` (row 1 is the loaded flag whichever its location).
inline std::string RowBytes(GameSnapshot s, std::size_t row) {
  BuildReadTable(s, false);  // the copy's table points into the copy
  return std::string(static_cast<const char*>(s.table[row].destination), static_cast<std::size_t>(s.table[row].size));
}
