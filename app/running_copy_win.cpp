#include "app/running_copy_win.h"

#include <sddl.h>

#include <string>

namespace running_copy {
namespace {

// The guard: a mutex in a private namespace whose boundary holds the Administrators group. Windows
// lets only a process in the boundary's group (an elevated administrator) create that namespace,
// so a program of the user without administrator rights can neither make the guard first nor open
// it. The session's number is in the boundary's name: each signed-in user of one machine has a copy
// of their own, as with the session's namespace ("Local\") before.
constexpr wchar_t kBoundaryName[] = L"LocomilAcquirer.Session";
constexpr wchar_t kNamespaceAlias[] = L"LocomilAcquirer";
constexpr wchar_t kGuardName[] = L"LocomilAcquirer\\RunningCopy";
// Only administrators may open the namespace (the documented form for one made for this use).
constexpr wchar_t kNamespaceAccess[] = L"D:(A;;GA;;;BA)";

// The session's namespace, where any program of the user can make a name first: the guard where
// no private namespace can be had (Wine 8.0 has none; a copy started without administrator rights
// is outside the boundary), and a mark the guarded copy also holds so that such a copy finds it.
constexpr wchar_t kMutexName[] = L"Local\\LocomilAcquirer.RunningCopy";
constexpr wchar_t kWindowMark[] = L"LocomilAcquirer.MainWindow";
constexpr wchar_t kBringToFrontName[] = L"LocomilAcquirer.BringToFront";

// The private namespace, created, or opened when a running copy made it; null when this process
// cannot have it. The handle is never closed: a namespace lives as long as its creator's handle.
HANDLE GuardNamespace() {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  const std::wstring name = kBoundaryName + std::to_wstring(session);
  HANDLE boundary = CreateBoundaryDescriptorW(name.c_str(), 0);
  // Wine 8.0 returns null here, and its AddSIDToBoundaryDescriptor ends the process: it is called
  // only with a boundary in hand.
  if (boundary == nullptr) return nullptr;
  HANDLE found = nullptr;
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof administrators;
  PSECURITY_DESCRIPTOR access = nullptr;
  if (CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size) &&
      AddSIDToBoundaryDescriptor(&boundary, administrators) &&
      ConvertStringSecurityDescriptorToSecurityDescriptorW(kNamespaceAccess, SDDL_REVISION_1, &access, nullptr)) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, access, FALSE};
    // Made by a running copy: opened (the name and the boundary must both match, and the boundary
    // let only an elevated administrator make it). Its creator may end between the two calls, which
    // takes the namespace with it: then it is made anew, once.
    for (int attempt = 0; attempt < 2 && found == nullptr; ++attempt) {
      found = CreatePrivateNamespaceW(&attributes, boundary, kNamespaceAlias);
      // Any other failure: outside the boundary (not elevated), or refused.
      if (found != nullptr || GetLastError() != ERROR_ALREADY_EXISTS) break;
      found = OpenPrivateNamespaceW(boundary, kNamespaceAlias);
    }
  }
  if (access != nullptr) LocalFree(access);
  DeleteBoundaryDescriptor(boundary);
  return found;
}

enum class Claim { Ours, Taken, Failed };

// Creates the mutex `name` and keeps it until the process ends.
Claim ClaimMutex(const wchar_t* name) {
  SetLastError(ERROR_SUCCESS);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  const DWORD error = GetLastError();
  if (mutex != nullptr && error == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return Claim::Taken;
  }
  if (mutex != nullptr) return Claim::Ours;
  // Refused: a copy running with other rights (elevated, this one not) made it.
  return error == ERROR_ACCESS_DENIED ? Claim::Taken : Claim::Failed;
}

}  // namespace

bool ClaimSession() {
  if (GuardNamespace() != nullptr) {
    const Claim guarded = ClaimMutex(kGuardName);
    if (guarded == Claim::Taken) return false;
    if (guarded == Claim::Ours) {
      // The mark for a copy that cannot reach the namespace. Whoever made it first does not
      // matter here: the guard above is what counts for this copy.
      ClaimMutex(kMutexName);
      return true;
    }
  }
  // Any other failure lets this copy run: better two copies than none.
  return ClaimMutex(kMutexName) != Claim::Taken;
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

bool AnswerSecondStart(DWORD waitMilliseconds) {
  const ULONGLONG deadline = GetTickCount64() + waitMilliseconds;
  while (!BringRunningCopyToFront()) {
    if (GetTickCount64() >= deadline) {
      MessageBoxW(nullptr, kAlreadyRunningText, kAlreadyRunningCaption, MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
      return false;
    }
    Sleep(100);
  }
  return true;
}

}  // namespace running_copy
