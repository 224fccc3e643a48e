#include <windows.h>

#include <new>

#include "core/error_text.h"

std::string ErrorText(std::uint32_t code) {
  constexpr DWORD kBufferSize = 512;
  try {
    char buffer[kBufferSize] = {};
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                       kBufferSize, nullptr) == 0) {
      // Directory-service codes are not in the system's message table, only in Ntdsbmsg.dll. The
      // program runs elevated: the DLL comes from the system folder only, never from beside the exe
      // or the working folder where anyone may have left one, and as data, so none of its code runs.
      HMODULE module =
          LoadLibraryExW(L"Ntdsbmsg.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_AS_DATAFILE);
      if (module == nullptr) return "cannot load Ntdsbmsg.dll\n\n";
      buffer[0] = '\0';
      FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, module, code, 0, buffer,
                     kBufferSize, nullptr);
      FreeLibrary(module);
    }
    // The text up to its first NUL, keeping the system's own line end.
    return "Error value: " + std::to_string(code) + ". Message: " + buffer;
  } catch (const std::bad_alloc&) {
    return "unknown";
  }
}
