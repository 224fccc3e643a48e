#include "app/launcher.h"

#include <functional>
#include <thread>

#include "core/data_handler.h"
#include "core/error_text.h"
#include "core/log.h"
#include "platform/shell.h"

void LaunchApp(platform::Shell& shell) {
  try {
    std::uint32_t error = 0;
    if (!shell.ExecuteLink(kSteamGameLink, error)) {
      WriteLog(LogError, "LaunchApp, ShellExecuteEx: " + ErrorText(error));
    }
  } catch (...) {
    // Nothing may escape the launcher thread; the flag below still ends the launch attempt.
  }
  g_dataHandler->latches.game_started = true;
}

void StartLauncherThread(platform::Shell& shell) { std::thread(LaunchApp, std::ref(shell)).detach(); }
