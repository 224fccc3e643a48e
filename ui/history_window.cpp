/*
 * Shows the journal's runs in a report-style list view, one row per run, each row holding its run
 * id in lParam. That id lets a refresh keep the same run selected and lets a row be opened as its
 * record. Init builds the list, a count of waiting records and two buttons, then initialises the
 * run-record window. Refresh rewrites all rows from the journal. A double-click or the view button
 * passes the row's id to RunRecordWindow::ShowRun through OpenRecord, and the folder button opens
 * the current directory through the shell.
 */
#include "ui/history_window.h"

#include <commctrl.h>

#include <vector>

#include "core/display_text.h"
#include "tracking/run_state_text.h"
#include "ui/report_list.h"
#include "ui/win_text.h"

namespace {

// Wide enough for "2026/12/16 22:41", the longest line names, a train number with "（再開）", three
// digits and a refusal's text in the 12 px font.
constexpr ListColumn kColumns[] = {
    {L"日時", 110, LVCFMT_LEFT}, {L"路線", 150, LVCFMT_LEFT},  {L"列車", 110, LVCFMT_LEFT},
    {L"停車", 40, LVCFMT_RIGHT}, {L"状態", 230, LVCFMT_LEFT},
};
constexpr int kListWidth = ListWidth(kColumns);

}  // namespace

bool HistoryWindow::Init(DataHandler* data, HINSTANCE instance) {
  className = u"HistoryWindow";
  title = u"記録の履歴";
  width = kListWidth + 40;
  height = 420;
  if (!Window::Init(data, instance)) return false;

  // The list view class must be registered through InitCommonControlsEx before SysListView32 can
  // be created.
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_LISTVIEW_CLASSES;
  InitCommonControlsEx(&controls);

  list = ControlHandle(_CreateInstance(u"", u"SysListView32",
                                       LVS_REPORT | LVS_SINGLESEL | LVS_NOSORTHEADER | WS_BORDER | WS_TABSTOP, 15,
                                       kListWidth, 290, AnchorStart, 0));
  if (list == nullptr) return false;
  AddColumns(list, kColumns, dpi);
  waitingLabel =
      ControlHandle(_CreateInstance(u"未送信の記録：0件", u"STATIC", SS_CENTER, 315, 300, 20, AnchorStart, 0));
  // The two buttons side by side under the list: the record on the left, the folder on the right.
  const int viewIndex = _CreateInstance(u"記録を見る", u"BUTTON", BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, 342, 140,
                                        24, AnchorStart, kViewRecordButton);
  viewRecordButton = ControlHandle(viewIndex);
  const int folderIndex = _CreateInstance(u"フォルダを開く", u"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 342, 140, 24,
                                          AnchorStart, kOpenFolderButton);
  if (viewRecordButton == nullptr || folderIndex < 0) return false;
  // Both buttons are created at the same place; their x values are changed afterwards and only
  // take effect through _UpdateInstance.
  instances[static_cast<std::size_t>(viewIndex)].x = -80;
  instances[static_cast<std::size_t>(folderIndex)].x = 80;
  _UpdateInstance(viewIndex);
  _UpdateInstance(folderIndex);
  // Not owned by this window: it stays usable beside the record, and the record beside the game.
  return recordWindow.Init(data, instance);
}

// Refresh does nothing while the window is hidden, so each showing fills the list anew.
void HistoryWindow::AfterShow() { Refresh(); }

void HistoryWindow::Refresh() {
  // The record window is refreshed before the visibility check, so it follows the journal even
  // while this window is hidden.
  recordWindow.Refresh();
  if (handle == nullptr || list == nullptr || !IsWindowVisible(handle)) return;
  const std::vector<RunEntry> runs = journal != nullptr ? journal->Runs() : std::vector<RunEntry>{};
  // The rows are written again: the run selected stays selected.
  const int selectedRow = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  LVITEMW selectedItem{};
  selectedItem.mask = LVIF_PARAM;
  selectedItem.iItem = selectedRow;
  const bool hadSelection =
      selectedRow >= 0 && SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&selectedItem)) != FALSE;
  // Records of another account's key wait for that key; without a key every record waits.
  const std::string held = account != nullptr ? account->HeldKeyTag() : std::string();

  // Redrawing is switched off while every row is deleted and written again, then switched back on
  // with the list invalidated once.
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  for (int row = 0; row < static_cast<int>(runs.size()); ++row) {
    const RunEntry& run = runs[static_cast<std::size_t>(row)];
    const WideString started = DisplayText(run.startedText);
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = row;
    item.pszText = const_cast<wchar_t*>(AsWide(started));
    item.lParam = static_cast<LPARAM>(run.id);
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    // Rows are matched by run id, not by position, so the selection follows its run when rows
    // shift. A run no longer listed leaves nothing selected and the view button disabled.
    if (hadSelection && static_cast<LPARAM>(run.id) == selectedItem.lParam) SelectRow(list, row);
    SetCell(list, row, 1, DisplayText(run.line));
    SetCell(list, row, 2, DisplayText(RunTrainText(run)));
    SetCell(list, row, 3, Utf8ToWide(std::to_string(run.stops)));
    SetCell(list, row, 4, DisplayText(RunStateText(run, held)));
  }
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
  EnableWindow(viewRecordButton, SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0) > 0);

  const std::int64_t waiting = journal != nullptr ? journal->WaitingTotal() : 0;
  SetWindowTextW(waitingLabel, AsWide(u"未送信の記録：" + Utf8ToWide(std::to_string(waiting)) + u"件"));
}

void HistoryWindow::OpenRecord(int row) {
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = row;
  // A row of -1, such as a double-click off every row, or a row that is not there opens nothing.
  if (row < 0 || SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)) == FALSE) return;
  recordWindow.journal = journal;
  recordWindow.ShowRun(static_cast<std::int64_t>(item.lParam));
}

LRESULT HistoryWindow::HandleMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = true;
  switch (message) {
    case WM_DPICHANGED:
      ChangeDpi(LOWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      ScaleColumns(list, kColumns, dpi);
      return 0;
    case WM_CLOSE:
      HideAndEnableOwner();
      return 0;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header->hwndFrom == list && header->code == NM_DBLCLK) {
        OpenRecord(reinterpret_cast<const NMITEMACTIVATE*>(lParam)->iItem);
      } else if (header->hwndFrom == list && header->code == LVN_ITEMCHANGED) {
        EnableWindow(viewRecordButton, SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0) > 0);
      }
      // Notifications are still passed on as unhandled after the list's events are seen.
      handled = false;
      return 0;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == kViewRecordButton) {
        OpenRecord(static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)));
      }
      if (LOWORD(wParam) == kOpenFolderButton) {
        // The first call returns the size the path needs, terminator included. If the folder
        // changes between the calls, the second returns a length not below the buffer size and
        // nothing is opened.
        std::vector<wchar_t> folder(GetCurrentDirectoryW(0, nullptr) + 1, L'\0');
        const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
        if (length > 0 && length < folder.size()) shell.OpenFolder(FromWide(folder.data(), length));
      }
      return 0;
    default:
      handled = false;
      return 0;
  }
}
