// Reads the running program's working set and handle count from another process of the same Wine
// prefix, for the start/exit cycle benchmark:
//   resource_probe.exe        prints "working_set <bytes> handles <count>"
// Ends with 1 when the program's main window or its process cannot be found. Both figures come from
// the system's process list: Wine 8 answers GetProcessHandleCount for another process with 0.

#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <cstdio>
#include <vector>

int main() {
  HWND window = FindWindowW(L"MainWindow", nullptr);
  if (window == nullptr) return 1;
  DWORD id = 0;
  GetWindowThreadProcessId(window, &id);

  std::vector<unsigned long long> buffer(1 << 17);
  ULONG needed = 0;
  while (NtQuerySystemInformation(SystemProcessInformation, buffer.data(),
                                  static_cast<ULONG>(buffer.size() * sizeof buffer[0]), &needed) < 0) {
    if (buffer.size() * sizeof buffer[0] > (64u << 20)) return 1;
    buffer.resize(buffer.size() * 2);
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
  for (std::size_t offset = 0;;) {
    const auto* entry = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(bytes + offset);
    if (reinterpret_cast<std::uintptr_t>(entry->UniqueProcessId) == id) {
      std::printf("working_set %llu handles %lu\n",
                  static_cast<unsigned long long>(entry->VirtualMemoryCounters.WorkingSetSize),
                  static_cast<unsigned long>(entry->HandleCount));
      return 0;
    }
    if (entry->NextEntryOffset == 0) return 1;
    offset += entry->NextEntryOffset;
  }
}
