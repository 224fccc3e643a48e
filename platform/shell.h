#pragma once
// What the program asks of the Windows shell. Tests put in their own through ScopedShell.

#include <cstdint>
#include <functional>

#include "core/text_conversion.h"

namespace platform {

struct Shell {
  // Opens `link` with its default action (ShellExecuteExW: a request of its declared size, no
  // flags, no owner window, no verb, no parameters, no folder, shown normally). False and the
  // last error code when the shell reports failure.
  std::function<bool(const WideString& link, std::uint32_t& error)> executeLink;
};

// The platform's own. Natively there is no shell: every link fails with ERROR_NO_ASSOCIATION.
Shell RealShell();

// The one in use; the real shell unless a test has replaced it.
const Shell& CurrentShell();

// Replaces the shell for the lifetime of the object (tests only; install it before any thread that
// uses the shell starts).
class ScopedShell {
 public:
  explicit ScopedShell(Shell replacement);
  ~ScopedShell();
  ScopedShell(const ScopedShell&) = delete;
  ScopedShell& operator=(const ScopedShell&) = delete;

 private:
  Shell saved;
};

}  // namespace platform
