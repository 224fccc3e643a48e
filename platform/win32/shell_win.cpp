/*
 * Carries out the Shell requests with ShellExecuteExW and ShellExecuteW. Each request runs inside
 * a ShellApartment, so the calling thread is in a COM apartment for the duration of the call. One
 * WindowsShell is shared as SystemShell.
 */
#include <windows.h>
#include <shellapi.h>

#include "platform/shell.h"
#include "platform/win32/shell_apartment_win.h"
#include "platform/win32/wide_text_win.h"

namespace platform {
namespace {

// 112 bytes is the structure's size in a 64-bit build; any other layout fails at compile time.
static_assert(sizeof(SHELLEXECUTEINFOW) == 112, "the request's declared size");

class WindowsShell final : public Shell {
 public:
  bool ExecuteLink(const WideString& link, std::uint32_t& error) override {
    SHELLEXECUTEINFOW request = {};
    request.cbSize = sizeof request;
    request.lpFile = AsWide(link);
    request.nShow = SW_SHOWNORMAL;
    // The apartment is left only when the function returns, which is after GetLastError has been
    // read.
    const ShellApartment apartment;
    if (ShellExecuteExW(&request)) return true;
    error = GetLastError();
    return false;
  }

  void OpenInBrowser(const WideString& address) override {
    const ShellApartment apartment;
    ShellExecuteW(nullptr, L"open", AsWide(address), nullptr, nullptr, SW_SHOWNORMAL);
  }

  void OpenFolder(const WideString& folder) override {
    const ShellApartment apartment;
    ShellExecuteW(nullptr, L"open", AsWide(folder), nullptr, nullptr, SW_SHOWNORMAL);
  }
};

}  // namespace

Shell& SystemShell() {
  static WindowsShell shell;
  return shell;
}

}  // namespace platform
