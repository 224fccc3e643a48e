#pragma once
// The history of runs: every run the journal keeps, newest first, with its line, train, number of
// stop records and state, the number of records not sent yet, and a button that opens the working
// folder (where error.log and the journal are). It follows the journal while it is open.

#include "account/account.h"
#include "platform/shell.h"
#include "tracking/run_journal.h"
#include "ui/window.h"

inline constexpr int kOpenFolderButton = 101;

class HistoryWindow : public Window {
 public:
  // The shell opens the folder; it outlives the window.
  explicit HistoryWindow(platform::Shell& shell = platform::SystemShell()) : shell(shell) {}

  LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
  bool Init(DataHandler* app, HINSTANCE instance) override;
  void AfterShow() override;
  // Reads the journal again into the list and the count; nothing while the window is hidden.
  void Refresh();

  RunJournal* journal = nullptr;  // not owned; set by the entry point, may stay null
  // Whose records are whose: not owned; set by the entry point. Without one, every run that waits
  // is shown waiting for its key.
  const Account* account = nullptr;
  HWND list = nullptr;
  HWND waitingLabel = nullptr;

 private:
  platform::Shell& shell;
};
