#pragma once
// The game's memory as a byte buffer: the module image lies at `base`, and reads outside it, or at
// addresses a test has marked as failing, return false like ReadProcessMemory on an unmapped page.

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "platform/process_memory.h"

class FakeProcessMemory : public ProcessMemory {
 public:
  static constexpr std::uint64_t kBase = 0x140000000;
  static constexpr std::size_t kImageSize = 0x1800000;  // covers every offset of the read table

  FakeProcessMemory() : image(kImageSize, 0) {}

  bool Read(std::uint64_t address, void* destination, std::size_t size) override {
    reads.push_back(address);
    if (failing.count(address) != 0) return false;
    if (address < kBase || address + size > kBase + image.size()) return false;
    std::memcpy(destination, image.data() + (address - kBase), size);
    return true;
  }

  template <class T>
  void Put(std::int32_t offset, const T& value) {
    std::memcpy(image.data() + offset, &value, sizeof value);
  }
  void PutBytes(std::int32_t offset, const void* bytes, std::size_t size) {
    std::memcpy(image.data() + offset, bytes, size);
  }
  void FailAt(std::int32_t offset) { failing.insert(kBase + offset); }

  std::vector<std::uint8_t> image;
  std::set<std::uint64_t> failing;
  std::vector<std::uint64_t> reads;  // every address asked for, in order
};
