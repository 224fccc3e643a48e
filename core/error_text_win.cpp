#include <windows.h>

#include <new>
#include <string>

#include "core/error_text.h"

namespace {

// `name` in the system folder (System32) as a full path; empty when the folder is unknown.
std::wstring SystemFolderFile(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return L"";
  return std::wstring(folder, length) + L"\\" + name;
}

}  // namespace

std::string ErrorText(std::uint32_t code) {
  constexpr DWORD kBufferSize = 512;
  try {
    char buffer[kBufferSize] = {};
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                       kBufferSize, nullptr) == 0) {
      // Directory-service codes are not in the system's message table, only in Ntdsbmsg.dll. The
      // program runs elevated: the DLL comes from the system folder only, never from beside the exe
      // or the working folder where anyone may have left one, and as data, so none of its code runs.
      // The full path as well as the flag: Wine's data-file loading ignores the search flags.
      const std::wstring path = SystemFolderFile(L"Ntdsbmsg.dll");
      HMODULE module = path.empty() ? nullptr
                                    : LoadLibraryExW(path.c_str(), nullptr,
                                                     LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_AS_DATAFILE);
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
