#pragma once
// The one way into the game's memory: N bytes at an address of the game process. On Windows this is
// ReadProcessMemory on the attached process; tests give a byte buffer.

#include <cstddef>
#include <cstdint>

class ProcessMemory {
 public:
  virtual ~ProcessMemory() = default;
  // True only when all `size` bytes at `address` were copied into `destination`; on false the
  // destination may hold any of them.
  virtual bool Read(std::uint64_t address, void* destination, std::size_t size) = 0;
};
