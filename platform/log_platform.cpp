/*
 * Keeps one LogPlatform value, built from the real one on first use. ScopedLogPlatform moves a
 * replacement in and moves the saved value back when it ends, so nested scopes unwind in reverse
 * order.
 */
#include "platform/log_platform.h"

namespace platform {
namespace {

LogPlatform& Installed() {
  static LogPlatform installed = RealLogPlatform();
  return installed;
}

}  // namespace

const LogPlatform& CurrentLogPlatform() { return Installed(); }

ScopedLogPlatform::ScopedLogPlatform(LogPlatform replacement) : saved(Installed()) {
  Installed() = std::move(replacement);
}

ScopedLogPlatform::~ScopedLogPlatform() { Installed() = std::move(saved); }

}  // namespace platform
