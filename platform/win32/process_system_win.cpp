#include <windows.h>
#include <psapi.h>
#include <winternl.h>

#include <algorithm>
#include <cstring>

#include "platform/process_system.h"
#include "platform/win32/game_process_win.h"
#include "platform/win32/wide_text_win.h"

namespace platform {
namespace {

constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004);  // STATUS_INFO_LENGTH_MISMATCH
// The process list's first buffer holds a few hundred processes; it grows to at most 16 MB.
constexpr std::size_t kFirstListBytes = 256 * 1024;
constexpr std::size_t kMostListBytes = 16 * 1024 * 1024;

class Win32ProcessSystem final : public ProcessSystem {
 public:
  bool ListProcesses(std::vector<ListedProcess>& processes) override {
    // One query names every process without opening any. Opening each process to ask for its module
    // name costs several round trips to the system per process (about 10 ms of CPU per search under
    // Wine), and the search runs every 0.4 s for as long as no game is running. The tool-help
    // snapshot gives the same names but maps its view once per entry, four times the cost of this.
    // Kept from one search to the next: a fresh quarter megabyte would be mapped, zeroed and
    // unmapped again every time.
    if (buffer.empty()) buffer.resize(kFirstListBytes / sizeof buffer[0]);
    for (;;) {
      ULONG needed = 0;
      const NTSTATUS status = NtQuerySystemInformation(SystemProcessInformation, buffer.data(),
                                                       static_cast<ULONG>(buffer.size() * sizeof buffer[0]), &needed);
      if (status == kInfoLengthMismatch && buffer.size() * sizeof buffer[0] < kMostListBytes) {
        // Processes may start between two tries: ask again with room to spare.
        buffer.resize(std::max<std::size_t>(buffer.size() * 2, (needed + kFirstListBytes) / sizeof buffer[0]));
        continue;
      }
      if (status < 0) return false;
      break;
    }
    processes.clear();
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    for (std::size_t offset = 0; processes.size() < kMostListedProcesses;) {
      const auto* entry = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(bytes + offset);
      const auto* name = reinterpret_cast<const char16_t*>(entry->ImageName.Buffer);
      processes.push_back({static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(entry->UniqueProcessId)),
                           name != nullptr ? WideString(name, entry->ImageName.Length / sizeof(char16_t)) : u""});
      if (entry->NextEntryOffset == 0) break;
      offset += entry->NextEntryOffset;
    }
    return true;
  }

  std::unique_ptr<OpenedProcess> Open(std::uint32_t id) override { return OpenForReading(id); }

  std::uint32_t VersionInfoSize(const WideString& path, std::uint32_t& error) override {
    const DWORD size = GetFileVersionInfoSizeW(AsWide(path), nullptr);
    if (size == 0) error = GetLastError();
    return size;
  }

  bool VersionInfo(const WideString& path, std::vector<unsigned char>& buffer, std::uint32_t& error) override {
    if (!GetFileVersionInfoW(AsWide(path), 0, static_cast<DWORD>(buffer.size()), buffer.data())) {
      error = GetLastError();
      return false;
    }
    return true;
  }

  bool RootBlock(const std::vector<unsigned char>& buffer, FixedFileInfo& block, std::uint32_t& length,
                 std::uint32_t& error) override {
    void* found = nullptr;
    UINT size = 0;
    if (!VerQueryValueW(buffer.data(), L"\\", &found, &size)) {
      error = GetLastError();
      return false;
    }
    length = size;
    if (found != nullptr && size >= sizeof block) std::memcpy(&block, found, sizeof block);
    return true;
  }

  std::uint32_t LastError() override { return GetLastError(); }

 private:
  std::vector<std::uint64_t> buffer;  // the last process list; the search runs on one thread only
};

static_assert(sizeof(VS_FIXEDFILEINFO) == sizeof(FixedFileInfo));

}  // namespace

ProcessSystem& SystemProcesses() {
  static Win32ProcessSystem system;
  return system;
}

}  // namespace platform
