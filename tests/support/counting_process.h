#pragma once
// The game's memory with the calls that reach it counted: how many reads a snapshot costs.

#include "platform/process_memory.h"

class CountingProcess : public ProcessMemory {
 public:
  explicit CountingProcess(ProcessMemory& game) : game(game) {}
  bool Read(std::uint64_t address, void* destination, std::size_t size) override {
    ++calls;
    return game.Read(address, destination, size);
  }
  ProcessMemory& game;
  int calls = 0;
};
