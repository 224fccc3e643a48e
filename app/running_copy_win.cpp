#include "app/running_copy_win.h"

namespace running_copy {
namespace {

// "Local\": the session's namespace, so that each signed-in user of one machine has a copy of their own.
constexpr wchar_t kMutexName[] = L"Local\\LocomilAcquirer.RunningCopy";
constexpr wchar_t kWindowMark[] = L"LocomilAcquirer.MainWindow";
constexpr wchar_t kBringToFrontName[] = L"LocomilAcquirer.BringToFront";

}  // namespace

bool ClaimSession() {
  SetLastError(ERROR_SUCCESS);
  // Never closed: held until the process ends.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kMutexName);
  const DWORD error = GetLastError();
  if (mutex != nullptr && error == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return false;
  }
  // Refused: a copy running with other rights (elevated, this one not) made it. Any other failure
  // lets this copy run: better two copies than none.
  return !(mutex == nullptr && error == ERROR_ACCESS_DENIED);
}

UINT BringToFrontMessage() {
  static const UINT message = RegisterWindowMessageW(kBringToFrontName);
  return message;
}

void MarkMainWindow(HWND window) {
  SetPropW(window, kWindowMark, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(1)));
  if (BringToFrontMessage() != 0) ChangeWindowMessageFilterEx(window, BringToFrontMessage(), MSGFLT_ALLOW, nullptr);
}

HWND FindMainWindow() {
  HWND found = nullptr;
  EnumWindows(
      [](HWND window, LPARAM result) -> BOOL {
        if (GetPropW(window, kWindowMark) == nullptr) return TRUE;
        *reinterpret_cast<HWND*>(result) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

bool BringRunningCopyToFront() {
  HWND window = FindMainWindow();
  if (window == nullptr || BringToFrontMessage() == 0) return false;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  AllowSetForegroundWindow(process);
  return PostMessageW(window, BringToFrontMessage(), 0, 0) != FALSE;
}

}  // namespace running_copy
