#include <windows.h>
#include <shellapi.h>

#include "platform/shell.h"
#include "platform/win32/shell_apartment_win.h"

namespace platform {

static_assert(sizeof(SHELLEXECUTEINFOW) == 112, "the request's declared size");

Shell RealShell() {
  Shell real;
  real.executeLink = [](const WideString& link, std::uint32_t& error) {
    SHELLEXECUTEINFOW request = {};
    request.cbSize = sizeof request;
    request.lpFile = reinterpret_cast<const wchar_t*>(link.c_str());
    request.nShow = SW_SHOWNORMAL;
    const ShellApartment apartment;
    if (ShellExecuteExW(&request)) return true;
    error = GetLastError();
    return false;
  };
  return real;
}

}  // namespace platform
