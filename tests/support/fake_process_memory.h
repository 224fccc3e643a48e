#pragma once
// The game's memory as a byte buffer: the module image lies at `base`, and reads outside it, or over
// addresses a test has marked as failing, return false like ReadProcessMemory on an unmapped page.
// A read over an address marked as partial copies the bytes before it and returns false, as
// ReadProcessMemory does when only part of the range could be copied.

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

  struct Call {
    std::uint64_t address;
    std::size_t size;
  };

  bool Read(std::uint64_t address, void* destination, std::size_t size) override {
    calls.push_back(Call{address, size});
    if (failing.lower_bound(address) != failing.lower_bound(address + size)) return false;
    if (address < kBase || address + size > kBase + image.size()) return false;
    const auto cut = partial.lower_bound(address);
    if (cut != partial.end() && *cut < address + size) {
      std::memcpy(destination, image.data() + (address - kBase), *cut - address);
      return false;
    }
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
  void CopyOnlyBefore(std::int32_t offset) { partial.insert(kBase + offset); }

  std::vector<std::uint8_t> image;
  std::set<std::uint64_t> failing;
  std::set<std::uint64_t> partial;
  std::vector<Call> calls;  // every read asked for, in order
};
