#include "ui/history_window.h"

#include <commctrl.h>

#include <vector>

#include "core/display_text.h"
#include "tracking/run_state_text.h"
#include "ui/win_text.h"

namespace {

struct Column {
  const wchar_t* title;
  int width;
  int format;
};

// Wide enough for "2026/12/16 22:41", the longest line names, a train number with "（再開）", three
// digits and a refusal's text in the 12 px font.
constexpr Column kColumns[] = {
    {L"日時", 110, LVCFMT_LEFT}, {L"路線", 150, LVCFMT_LEFT},  {L"列車", 110, LVCFMT_LEFT},
    {L"停車", 40, LVCFMT_RIGHT}, {L"状態", 230, LVCFMT_LEFT},
};
constexpr int kListWidth = 110 + 150 + 110 + 40 + 230 + 24;  // and the vertical scroll bar

void SetCell(HWND list, int row, int column, const WideString& text) {
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = const_cast<wchar_t*>(AsWide(text));
  SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

}  // namespace

bool HistoryWindow::Init(DataHandler* data, HINSTANCE instance) {
  className = u"HistoryWindow";
  title = u"記録の履歴";
  width = kListWidth + 40;
  height = 420;
  if (!Window::Init(data, instance)) return false;

  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_LISTVIEW_CLASSES;
  InitCommonControlsEx(&controls);

  list = ControlHandle(_CreateInstance(u"", u"SysListView32",
                                       LVS_REPORT | LVS_SINGLESEL | LVS_NOSORTHEADER | WS_BORDER | WS_TABSTOP, 15,
                                       kListWidth, 290, AnchorStart, 0));
  if (list == nullptr) return false;
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
    column.fmt = kColumns[i].format;
    column.cx = ScaledForDpi(kColumns[i].width, dpi);
    column.pszText = const_cast<wchar_t*>(kColumns[i].title);
    column.iSubItem = i;
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
  }
  waitingLabel =
      ControlHandle(_CreateInstance(u"未送信の記録：0件", u"STATIC", SS_CENTER, 315, 300, 20, AnchorStart, 0));
  _CreateInstance(u"フォルダを開く", u"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 342, 140, 24, AnchorStart,
                  kOpenFolderButton);
  return true;
}

void HistoryWindow::AfterShow() { Refresh(); }

void HistoryWindow::Refresh() {
  if (handle == nullptr || list == nullptr || !IsWindowVisible(handle)) return;
  const std::vector<RunEntry> runs = journal != nullptr ? journal->Runs() : std::vector<RunEntry>{};
  // Records of another account's key wait for that key; without a key every record waits.
  const std::string held = account != nullptr ? account->HeldKeyTag() : std::string();

  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  for (int row = 0; row < static_cast<int>(runs.size()); ++row) {
    const RunEntry& run = runs[static_cast<std::size_t>(row)];
    const WideString started = DisplayText(run.startedText);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = const_cast<wchar_t*>(AsWide(started));
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    SetCell(list, row, 1, DisplayText(run.line));
    SetCell(list, row, 2, DisplayText(RunTrainText(run)));
    SetCell(list, row, 3, Utf8ToWide(std::to_string(run.stops)));
    SetCell(list, row, 4, DisplayText(RunStateText(run, held)));
  }
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);

  const std::int64_t waiting = journal != nullptr ? journal->WaitingTotal() : 0;
  SetWindowTextW(waitingLabel, AsWide(u"未送信の記録：" + Utf8ToWide(std::to_string(waiting)) + u"件"));
}

LRESULT HistoryWindow::HandleMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = true;
  switch (message) {
    case WM_DPICHANGED:
      ChangeDpi(LOWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      // The columns are part of the layout too.
      for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) {
        SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(i), MAKELPARAM(ScaledForDpi(kColumns[i].width, dpi), 0));
      }
      return 0;
    case WM_CLOSE:
      HideAndEnableOwner();
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == kOpenFolderButton) {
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
