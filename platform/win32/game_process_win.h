#pragma once
// The Windows game process: a process handle opened with query-information and read-memory access,
// read with ReadProcessMemory and closed when the object is destroyed. Windows builds only.

#include <memory>

#include "platform/process_system.h"

namespace platform {

class Win32Process final : public OpenedProcess {
 public:
  // Takes over `handle` (a HANDLE), which must be open.
  explicit Win32Process(void* handle) : handle(handle) {}
  ~Win32Process() override;
  Win32Process(const Win32Process&) = delete;
  Win32Process& operator=(const Win32Process&) = delete;

  bool Read(std::uint64_t address, void* destination, std::size_t size) override;
  bool ExitCode(std::uint32_t& code) override;
  bool FirstModule(std::uint64_t& module) override;
  WideString ModuleBaseName(std::uint64_t module) override;
  bool ImagePath(WideString& path, std::uint32_t& error) override;

  void* NativeHandle() const { return handle; }

 private:
  void* handle;
};

// OpenProcess with access 0x410 (query information, read memory), not inheritable; null on failure.
std::unique_ptr<Win32Process> OpenForReading(std::uint32_t id);

}  // namespace platform
