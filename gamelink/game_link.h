#pragma once
// What the program holds of the attached game: the open process, the base address of its main
// module and the loaded-flag location captured at attach. The attach step fills it; the tracker
// (GameHandler derives from it) reads through it.

#include <cstdint>
#include <memory>

#include "platform/game_process.h"

struct GameLink {
  std::unique_ptr<GameProcess> process;  // none until attached
  std::uint64_t moduleBase = 0;
  bool useAlternative = false;  // "isload_alternative" as captured at the last attach
};
