#pragma once
// An opened game process: its memory (for the snapshot) and its exit code (for the main loop's
// liveness check). Closing the object closes the process handle.

#include <cstdint>

#include "platform/process_memory.h"

class GameProcess : public ProcessMemory {
 public:
  static constexpr std::uint32_t kStillActive = 259;  // STILL_ACTIVE

  // False when the exit code cannot be read (GetExitCodeProcess failed).
  virtual bool ExitCode(std::uint32_t& code) = 0;
};
