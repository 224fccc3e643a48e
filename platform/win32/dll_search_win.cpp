/*
 * Sets the process's default DLL search to System32 only, returning GetLastError's code when
 * Windows refuses.
 */
#include "platform/win32/dll_search_win.h"

#include <windows.h>

namespace platform {

std::uint32_t LoadDllsFromSystem32Only() {
  if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) return GetLastError();
  return 0;
}

}  // namespace platform
