/*
 * Builds and updates the run record window. Init lays out a heading, the stop list and the stop
 * graph, then adds the list's columns. ShowRun switches to a run and brings the window to the
 * front, and Refresh rereads the journal's stops and appends only the rows not yet listed. The
 * graph holds a pointer into `shown`, so each change to `shown` first sends the graph a null stop.
 * A newly selected list row reaches the graph through ShowStop.
 */
#include "ui/run_record_window.h"

#include <commctrl.h>

#include <algorithm>
#include <string>

#include "core/display_text.h"
#include "tracking/run_record_text.h"
#include "ui/report_list.h"
#include "ui/stop_graph_view.h"
#include "ui/win_text.h"

namespace {

// Wide enough for each title and for "24:59:59", "-12.34", "123.4" and "あり" in the 12 px font.
constexpr ListColumn kColumns[] = {
    {L"駅", 40, LVCFMT_LEFT},           {L"到着", 60, LVCFMT_RIGHT},
    {L"発車", 60, LVCFMT_RIGHT},        {L"停止位置との差 (m)", 120, LVCFMT_RIGHT},
    {L"最高速度 (km/h)", 104, LVCFMT_RIGHT}, {L"速度超過", 64, LVCFMT_RIGHT},
    {L"非常ブレーキ", 84, LVCFMT_RIGHT}, {L"オーバーラン", 84, LVCFMT_RIGHT},
};
// 40+60+60+120+104+64+84+84 = 616, plus 24 for the scroll bar: 640 at 96 DPI.
constexpr int kListWidth = ListWidth(kColumns);
constexpr int kGraphWidth = 280;  // the window fits a screen 1024 pixels wide
constexpr int kMargin = 15;
constexpr int kTop = 40;
constexpr int kListHeight = 320;

}  // namespace

RunRecordWindow::~RunRecordWindow() {
  // The control outlives this object (it goes with the process): it must not draw from `shown`.
  if (graph != nullptr && IsWindow(graph)) SendMessageW(graph, kStopGraphShow, 0, 0);
}

bool RunRecordWindow::Init(DataHandler* data, HINSTANCE instance) {
  className = u"RunRecordWindow";
  title = u"運転の記録";
  // 15 + 640 + 12 (gap) + 280 + 15 + 16 = 978 pixels.
  width = kMargin + kListWidth + 12 + kGraphWidth + kMargin + 16;  // and the frame
  // 40 + 320 + 15 + 40 = 415 pixels.
  height = kTop + kListHeight + kMargin + 40;
  if (!Window::Init(data, instance)) return false;
  RegisterStopGraphView(instance);

  // The list view class must be registered before the SysListView32 control below is created.
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_LISTVIEW_CLASSES;
  InitCommonControlsEx(&controls);

  const int headingIndex =
      _CreateInstance(u"", u"STATIC", SS_LEFT | SS_NOPREFIX, 12, kListWidth + 12 + kGraphWidth, 20, AnchorStart, 0);
  heading = ControlHandle(headingIndex);
  const int listIndex = _CreateInstance(
      u"", u"SysListView32", LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER | WS_BORDER | WS_TABSTOP,
      kTop, kListWidth, kListHeight, AnchorStart, 0);
  list = ControlHandle(listIndex);
  const int graphIndex = _CreateInstance(u"", kStopGraphViewClass, 0, kTop, kGraphWidth, kListHeight, AnchorStart, 0);
  graph = ControlHandle(graphIndex);
  if (heading == nullptr || list == nullptr || graph == nullptr) return false;
  PlaceHorizontally(headingIndex, AnchorStart, kMargin);
  PlaceHorizontally(listIndex, AnchorStart, kMargin);
  // The list sits kMargin from the left, and the graph sits kMargin from the right edge.
  PlaceHorizontally(graphIndex, AnchorEnd, -kMargin);

  AddColumns(list, kColumns, dpi);
  return true;
}

void RunRecordWindow::PlaceHorizontally(int index, Anchor anchor, std::int32_t x) {
  // `index` must be one returned by _CreateInstance; it is not checked.
  instances[static_cast<std::size_t>(index)].horizontalAnchor = anchor;
  instances[static_cast<std::size_t>(index)].x = x;
  _UpdateInstance(index);
}

void RunRecordWindow::AfterShow() { Refresh(); }

void RunRecordWindow::ShowRun(std::int64_t shownRun) {
  if (handle == nullptr) return;
  if (shownRun != run) {
    // Another run: its rows from the start, its newest stop shown.
    SendMessageW(graph, kStopGraphShow, 0, 0);
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    shown.clear();
    // With no selection, Refresh follows the newest stop.
    selected = -1;
    run = shownRun;
  }
  // With no journal, or no such run, the heading is emptied.
  const std::optional<RunEntry> entry = journal != nullptr ? journal->Run(run) : std::nullopt;
  SetWindowTextW(heading, AsWide(entry ? DisplayText(RunHeadingText(*entry)) : WideString()));
  // Refresh does nothing while the window is hidden, so a hidden window is shown rather than only
  // refreshed.
  if (IsWindowVisible(handle)) {
    Refresh();
  } else {
    ShowAndRefresh(this);
  }
  if (IsIconic(handle)) ShowWindow(handle, SW_RESTORE);
  SetForegroundWindow(handle);
}

void RunRecordWindow::Refresh() {
  if (handle == nullptr || list == nullptr || !IsWindowVisible(handle) || journal == nullptr) return;
  const std::vector<StopFigures>& stops = journal->Stops(run);
  // The newest stop stays in view as stops are added, unless the player picked an earlier one.
  const bool followNewest = selected < 0 || selected + 1 == static_cast<int>(shown.size());
  SendMessageW(graph, kStopGraphShow, 0, 0);  // before `shown` changes under it
  shown = stops;

  // Stops are only added to a run (or all go with it): the rows there are stay.
  int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  // More rows than stops means the run's stops have gone, so the list is rebuilt from empty.
  if (rows > static_cast<int>(shown.size())) {
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    rows = 0;
  }
  for (int row = rows; row < static_cast<int>(shown.size()); ++row) {
    const std::vector<std::string> cells = StopRowTexts(shown[static_cast<std::size_t>(row)]);
    // The first cell is inserted with the row; the other cells follow through SetCell.
    const WideString first = DisplayText(cells[0]);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = const_cast<wchar_t*>(AsWide(first));
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    for (int column = 1; column < static_cast<int>(cells.size()); ++column) {
      SetCell(list, row, column, DisplayText(cells[static_cast<std::size_t>(column)]));
    }
  }

  const int last = static_cast<int>(shown.size()) - 1;
  // Clamped in case the list shrank. With no stops `last` is -1, nothing is selected and the graph
  // is cleared.
  const int row = followNewest ? last : std::min(selected, last);
  if (row >= 0) {
    SelectRow(list, row);
    SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
  }
  ShowStop(row);
}

void RunRecordWindow::ShowStop(int row) {
  // A row outside `shown` becomes -1 and clears the graph.
  selected = row >= 0 && row < static_cast<int>(shown.size()) ? row : -1;
  const StopFigures* stop = selected >= 0 ? &shown[static_cast<std::size_t>(selected)] : nullptr;
  SendMessageW(graph, kStopGraphShow, 0, reinterpret_cast<LPARAM>(stop));
}

LRESULT RunRecordWindow::HandleMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = true;
  switch (message) {
    case WM_DPICHANGED:
      ChangeDpi(LOWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      // Column widths are not scaled by ChangeDpi and are rescaled here.
      ScaleColumns(list, kColumns, dpi);
      return 0;
    case WM_CLOSE:
      HideAndEnableOwner();  // no owner: the record does not hold any other window
      return 0;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header->hwndFrom == list && header->code == LVN_ITEMCHANGED) {
        const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
        // Only a row that has just become selected is shown; deselection notices are ignored.
        if ((change->uChanged & LVIF_STATE) != 0 && (change->uNewState & LVIS_SELECTED) != 0 &&
            (change->uOldState & LVIS_SELECTED) == 0) {
          ShowStop(change->iItem);
        }
      }
      // Left unhandled so the default processing still runs.
      handled = false;
      return 0;
    }
    default:
      handled = false;
      return 0;
  }
}
