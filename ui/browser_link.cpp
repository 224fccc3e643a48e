#include "ui/browser_link.h"

#include <windows.h>

#include <shellapi.h>

#include "ui/win_text.h"

void OpenInBrowser(const WideString& address) {
  ShellExecuteW(nullptr, L"open", AsWide(address), nullptr, nullptr, SW_SHOWNORMAL);
}
