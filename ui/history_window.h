#pragma once
// The history of runs: every run the journal keeps, newest first, with its line, train, number of
// stop records and state, the number of records not sent yet, a button that opens the selected run's
// record (as does a double-click on its row) and one that opens the working folder (where error.log
// and the journal are). It follows the journal while it is open, and so does the run's record.

#include "account/account.h"
#include "platform/shell.h"
#include "tracking/run_journal.h"
#include "ui/run_record_window.h"
#include "ui/window.h"

inline constexpr int kOpenFolderButton = 101;
inline constexpr int kViewRecordButton = 102;

class HistoryWindow : public Window {
 public:
  // The shell opens the folder; it outlives the window.
  explicit HistoryWindow(platform::Shell& shell = platform::SystemShell()) : shell(shell) {}

  LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
  bool Init(DataHandler* app, HINSTANCE instance) override;
  void AfterShow() override;
  // Reads the journal again into the list and the count, keeping the selected run selected;
  // nothing while the window is hidden. The run's record follows as well.
  void Refresh();
  // Opens the record of the run in list row `row` (none for a row that is not there).
  void OpenRecord(int row);

  RunJournal* journal = nullptr;  // not owned; set by the entry point, may stay null
  // Whose records are whose: not owned; set by the entry point. Without one, every run that waits
  // is shown waiting for its key.
  const Account* account = nullptr;
  HWND list = nullptr;
  HWND waitingLabel = nullptr;
  HWND viewRecordButton = nullptr;
  // Created hidden with this window; it lives as long.
  RunRecordWindow recordWindow;

 private:
  platform::Shell& shell;
};
