#pragma once
// A run's record ("運転の記録"): the run's line, train and date, a list of its stops with their
// figures, and the selected stop's approach graph beside it, all from what the program itself made
// (the journal of runs), so it works offline and before the service has answered. Opened from the
// history of runs; it is not modal, so a player can keep it open beside the game: while the run is
// recorded, each stop is added as it is made and shown.

#include <cstdint>
#include <vector>

#include "tracking/run_journal.h"
#include "ui/window.h"

class RunRecordWindow : public Window {
 public:
  ~RunRecordWindow() override;

  LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
  bool Init(DataHandler* app, HINSTANCE instance) override;
  void AfterShow() override;

  // Shows the record of the run with the journal's id `run`, in front.
  void ShowRun(std::int64_t run);
  // Reads the run's stops again: the stops made since are added, and the newest is shown when the
  // newest was shown before. Nothing while the window is hidden.
  void Refresh();

  RunJournal* journal = nullptr;  // not owned; set by the history window
  HWND heading = nullptr;
  HWND list = nullptr;
  HWND graph = nullptr;
  std::int64_t run = 0;  // the journal's id of the run shown; 0: none

 private:
  // Draws the stop of row `row` in the graph (none for a row that is not there).
  void ShowStop(int row);
  // Places control `index` at `x` from the client area's left (AnchorStart) or right (AnchorEnd).
  void PlaceHorizontally(int index, Anchor anchor, std::int32_t x);

  std::vector<StopFigures> shown;  // the rows' stops; the graph refers into it
  int selected = -1;
};
