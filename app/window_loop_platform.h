#pragma once
// The main loop's platform effects on Windows: the thread's message queue, the main window's two
// messages, the warning sound and the taskbar flash, the launcher thread, the pauses and the pass
// timer on the main window.

#include "app/main_loop.h"

class MainWindow;
namespace platform {
class Shell;
}

class WindowLoopPlatform : public LoopPlatform {
 public:
  // The shell is the launcher thread's.
  WindowLoopPlatform(MainWindow& mainWindow, platform::Shell& shell) : mainWindow(mainWindow), shell(shell) {}

  bool DispatchMessages() override;
  void PostToMainWindow(unsigned message) override;
  void Beep() override;
  bool MainWindowExists() override;
  bool MainWindowIsActive() override;
  void FlashMainWindow() override;
  void StartLauncherThread() override;
  void Pause() override;
  void WatchForModalLoops() override;
  void RestartPassTimer() override;
  bool LoginWindowIsUp() override;

 private:
  MainWindow& mainWindow;
  platform::Shell& shell;
};
