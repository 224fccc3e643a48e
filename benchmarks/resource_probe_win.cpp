// Reads the running program's working set and handle count from another process of the same Wine
// prefix, for the start/kill cycle benchmark:
//   resource_probe.exe        prints "working_set <bytes> handles <count>"
// Ends with 1 when the program's main window or its process cannot be found.

#include <windows.h>
#include <psapi.h>

#include <cstdio>

int main() {
  HWND window = FindWindowW(L"MainWindow", nullptr);
  if (window == nullptr) return 1;
  DWORD id = 0;
  GetWindowThreadProcessId(window, &id);
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
  if (process == nullptr) return 1;
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  DWORD handles = 0;
  const bool read = GetProcessMemoryInfo(process, &counters, sizeof counters) && GetProcessHandleCount(process, &handles);
  CloseHandle(process);
  if (!read) return 1;
  std::printf("working_set %llu handles %lu\n", static_cast<unsigned long long>(counters.WorkingSetSize),
              static_cast<unsigned long>(handles));
  return 0;
}
