#pragma once
// What the tests of the run journal and of continuing a run share: the moment their clock stands at,
// and the tag of the key their runs are driven under.

#include <cstdint>
#include <string>

inline constexpr std::int64_t kNow = 1797435720;  // 2026-12-16 15:42:00 UTC
inline const std::string kTag = "tag-of-the-first-key";
