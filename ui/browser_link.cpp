/*
 * Hands an address to the shell's "open" verb while a shell apartment object lives for the call.
 */
#include "ui/browser_link.h"

#include <windows.h>

#include <shellapi.h>

#include "platform/win32/shell_apartment_win.h"
#include "ui/win_text.h"

void OpenInBrowser(const WideString& address) {
  const platform::ShellApartment apartment;
  ShellExecuteW(nullptr, L"open", AsWide(address), nullptr, nullptr, SW_SHOWNORMAL);
}
