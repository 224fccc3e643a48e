// The program's entry point: builds the shared objects in their fixed order, shows the main window
// and runs the main loop until the user quits. Also the one place that wires the portable pieces
// (network, tracker, game attach, login) to the loop.

#include <windows.h>

#include <shellapi.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "account/account.h"
#include "app/command_line.h"
#include "app/config.h"
#include "app/start_at_sign_in.h"
#include "core/data_handler.h"
#include "core/error_text.h"
#include "core/log.h"
#include "app/main_loop.h"
#include "app/program_services.h"
#include "app/service_base_url.h"
#include "platform/credential_store.h"
#include "platform/shell.h"
#include "platform/task_scheduler.h"
#include "platform/win32/dll_search_win.h"
#include "platform/win32/wide_text_win.h"
#include "platform/win32/log_hooks_win.h"
#include "transport/network_handler.h"
#include "storage/outbox.h"
#include "tracking/game_handler.h"
#include "tracking/run_continuation.h"
#include "tracking/run_history_listener.h"
#include "tracking/run_journal.h"
#include "ui/about_window.h"
#include "ui/debug_key_window.h"
#include "ui/history_window.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/setting_window.h"
#include "app/running_copy_win.h"
#include "app/window_loop_platform.h"

namespace {

constexpr int kMainWindowFailed = -99;
// A copy started a moment before has its main window after the outbox, the history and the
// settings are read: a few seconds at most, also at a busy sign-in.
constexpr DWORD kWaitForRunningCopyMilliseconds = 5000;

// The program's arguments, without its own name.
std::vector<WideString> Arguments() {
  std::vector<WideString> arguments;
  int count = 0;
  if (wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) arguments.push_back(FromWide(list[i], wcslen(list[i])));
    LocalFree(list);
  }
  return arguments;
}

int RunProgram(HINSTANCE instance);

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // Failures are caught where they happen and turned into state; one that still gets here (a throw
  // no one foresaw) is written to the log and shown in its box, instead of ending the program
  // without a word, before its window shows, at every start.
  std::string what = "unknown";
  try {
    return RunProgram(instance);
  } catch (const std::exception& error) {
    what = error.what();
  } catch (...) {
  }
  try {
    WriteLog(LogFatal, "Program: ended by an unexpected failure: " + what);
  } catch (...) {  // not even the log entry could be made
  }
  return 1;
}

namespace {

int RunProgram(HINSTANCE instance) {
  // Before anything can load a DLL by name: none may come from the program's folder.
  const std::uint32_t dllSearchError = platform::LoadDllsFromSystem32Only();
  // One copy per user session: another start shows the running copy and ends here, before it has
  // touched the log, the outbox, the game or the network.
  if (!running_copy::ClaimSession()) {
    running_copy::AnswerSecondStart(kWaitForRunningCopyMilliseconds);
    return 0;
  }
  // Before anything can fail: a FATAL entry from here on shows its box and ends the program.
  InstallLogHooks(platform::WindowsLogHooks());
  if (dllSearchError != 0) {
    WriteLog(LogFatal, "SetDefaultDllDirectories: " + ErrorText(dllSearchError));
    return 1;
  }
  const bool startInTray = StartsInTray(Arguments());
  // Lives until the process ends, like the network handler below and its messages in flight.
  g_dataHandler = new DataHandler();
  DataHandler& app = *g_dataHandler;
  // Made beside it and kept as long: the key and the login's state.
  Account& account = *new Account();
  const SettingsSaver saveSettings = [&account](DataHandler* data) {
    SaveConfig(data, account, platform::SystemCredentialStore());
    return true;  // a save that cannot happen is silent by design
  };

  platform::Shell& shell = platform::SystemShell();
  MainWindow mainWindow(shell);
  mainWindow.aboutWindow = new AboutWindow();
  mainWindow.debugKeyWindow = new DebugKeyWindow();
  mainWindow.loginWindow = new LoginWindow(shell);
  mainWindow.settingWindow = new SettingWindow();
  mainWindow.historyWindow = new HistoryWindow(shell);
  mainWindow.loginWindow->saveConfig = saveSettings;
  mainWindow.loginWindow->account = &account;
  mainWindow.settingWindow->saveConfig = saveSettings;
  StartAtSignIn startAtSignIn(platform::SystemTaskScheduler(), platform::CurrentSignInTaskOwner());
  mainWindow.settingWindow->setStartAtSignIn = [&startAtSignIn](bool wanted) { return startAtSignIn.Set(wanted); };
  mainWindow.bringToFrontMessage = running_copy::BringToFrontMessage();
  // A run being recorded keeps the key it was opened under: its records wait aside until that key
  // is entered again (tracking/ordered_records.h).
  mainWindow.changeKey = [&account] {
    ForgetStoredKey(platform::SystemCredentialStore());
    account.LogOut();
  };

  auto* network = new NetworkHandler(&app, ServiceBaseUrl());
  network->Init();

  // Beside config.json in the working folder. One that cannot be used has logged why; the records
  // then live in memory only.
  Outbox outbox;
  outbox.Open();
  auto game = std::make_unique<GameHandler>(&app, &account, network, GameHandler::SleepWait(), &outbox);

  // The history of runs, beside the outbox. One that cannot be used has logged why and costs only
  // the history. What the outbox still holds is what waits, whatever the history last wrote.
  RunJournal journal;
  journal.Open();
  if (outbox.available()) journal.Reconcile(outbox.RowsBySession());
  RunHistoryListener history(journal, account);
  game->records.Listen([&history](const RecordEvent& event) { history.Hear(event); });
  game->onRunOver = [&history](std::uint64_t serial) { history.RunOver(serial); };
  // A restart in the middle of a run goes on with it, as the history tells.
  RunContinuation continuation(journal, history);
  game->continuation = &continuation;
  mainWindow.historyWindow->journal = &journal;
  mainWindow.historyWindow->account = &account;
  journal.SetListener([&mainWindow] { mainWindow.historyWindow->Refresh(); });

  LoadConfig(account, platform::SystemCredentialStore());
  // An update or a moved folder leaves the task pointing at the old program.
  startAtSignIn.CheckAtStart(app);

  int exitCode = kMainWindowFailed;
  if (mainWindow.Init(&app, instance)) {
    running_copy::MarkMainWindow(mainWindow.handle);
    // The show command the program was started with is not used: the window shows unless the
    // program starts in the notification area (the login window still comes up without a key).
    if (!startInTray && !IsWindowVisible(mainWindow.handle)) {
      ShowWindow(mainWindow.handle, SW_SHOW);
      UpdateWindow(mainWindow.handle);
      mainWindow.AfterShow();
    }
    ProgramServices services(app, *network, *game, platform::SystemProcesses());
    WindowLoopPlatform platform(mainWindow, shell);
    MainLoop loop(app, account, services, platform);
    // A menu, a message box or a window moved by its frame runs a message loop of its own: the pass
    // timer's ticks it dispatches run the passes meanwhile.
    mainWindow.passTimerTick = [&loop] { loop.RunPassInModalLoop(); };
    exitCode = loop.Run();
    mainWindow.passTimerTick = nullptr;
  }

  // No "end" is sent at exit and nothing waits for messages still on their way.
  game.reset();
  delete mainWindow.aboutWindow;
  delete mainWindow.debugKeyWindow;
  delete mainWindow.loginWindow;
  delete mainWindow.settingWindow;
  journal.SetListener(nullptr);
  delete mainWindow.historyWindow;
  return exitCode;
}

}  // namespace
