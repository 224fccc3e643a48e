#include "platform/win32/game_process_win.h"

#include <windows.h>
#include <psapi.h>

#include "platform/win32/wide_text_win.h"

namespace platform {
Win32Process::~Win32Process() { CloseHandle(handle); }

bool Win32Process::Read(std::uint64_t address, void* destination, std::size_t size) {
  // Without a count of bytes read, a partial copy is a failure: true means every byte arrived.
  return ReadProcessMemory(handle, reinterpret_cast<LPCVOID>(static_cast<std::uintptr_t>(address)), destination,
                           size, nullptr) != 0;
}

bool Win32Process::ExitCode(std::uint32_t& code) {
  DWORD value = 0;
  if (!GetExitCodeProcess(handle, &value)) return false;
  code = value;
  return true;
}

bool Win32Process::FirstModule(std::uint64_t& module) {
  // Room for one module is enough: the executable always comes first, and the call succeeds even
  // when the list is longer than the room given.
  HMODULE first = nullptr;
  DWORD needed = 0;
  if (!K32EnumProcessModulesEx(handle, &first, sizeof first, &needed, LIST_MODULES_ALL)) return false;
  module = reinterpret_cast<std::uintptr_t>(first);
  return true;
}

WideString Win32Process::ModuleBaseName(std::uint64_t module) {
  wchar_t name[MAX_PATH] = {};
  const DWORD length =
      K32GetModuleBaseNameW(handle, reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(module)), name, MAX_PATH);
  return FromWide(name, length);
}

bool Win32Process::ImagePath(WideString& path, std::uint32_t& error) {
  wchar_t buffer[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  if (!QueryFullProcessImageNameW(handle, 0, buffer, &size)) {
    error = GetLastError();
    return false;
  }
  path = FromWide(buffer, size);
  return true;
}

std::unique_ptr<Win32Process> OpenForReading(std::uint32_t id) {
  HANDLE handle = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
  if (handle == nullptr) return nullptr;
  return std::make_unique<Win32Process>(handle);
}

}  // namespace platform
