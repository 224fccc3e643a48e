#pragma once
// The log's hooks on Windows, installed by start-up: GetLocalTime for the head line; a FATAL entry
// shows its message in a MessageBoxA captioned "ERROR" and then posts the quit request (code 0).

#include "core/log_hooks.h"

namespace platform {
LogHooks WindowsLogHooks();
}  // namespace platform
