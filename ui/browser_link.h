#pragma once
// Opening the service's pages in the user's browser. The windows hold the opener as a field so that
// tests can watch which address a button opens without starting a browser.

#include <functional>

#include "core/text_conversion.h"

using LinkOpener = std::function<void(const WideString& address)>;

// ShellExecuteW "open" with no owner, parameters or directory, shown normally. The result is not
// checked: with no browser or no association the click simply does nothing.
void OpenInBrowser(const WideString& address);
