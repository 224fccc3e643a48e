#pragma once
// Every failed platform call of the user interface is a FATAL entry: the log line, a message box
// and the end of the program. Capture the last error before anything else can change it.

#include <windows.h>

#include <string>

#include "core/error_text.h"
#include "core/log.h"

// "<call>: " followed by the text of the thread's last error.
inline void LogFatalLastError(const char* prefix) {
  const DWORD code = GetLastError();
  WriteLog(LogFatal, std::string(prefix) + ErrorText(code));
}
