#pragma once
// What the program asks of the Windows shell: the launcher opens Steam's link for the game, the
// windows open the service's pages in the user's browser, the history window the working folder.
// Whoever needs it is handed a Shell when it is constructed; tests hand in a recorder.

#include <cstdint>

#include "core/text_conversion.h"

namespace platform {

class Shell {
 public:
  virtual ~Shell() = default;
  // Opens `link` with its default action (ShellExecuteExW: a request of its declared size, no
  // flags, no owner window, no verb, no parameters, no folder, shown normally). False and the
  // last error code when the shell reports failure.
  virtual bool ExecuteLink(const WideString& link, std::uint32_t& error) = 0;
  // Opens a web page (ShellExecuteW "open" with no owner, parameters or directory, shown normally).
  // The result is not checked: with no browser or no association the click simply does nothing.
  virtual void OpenInBrowser(const WideString& address) = 0;
  // Opens a folder in the file manager, as OpenInBrowser does a page. The result is not checked.
  virtual void OpenFolder(const WideString& folder) = 0;
};

// The platform's own. Natively there is no shell: every link fails with ERROR_NO_ASSOCIATION and
// nothing is opened.
Shell& SystemShell();

}  // namespace platform
