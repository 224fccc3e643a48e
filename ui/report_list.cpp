/*
 * Keeps the program's report-mode list views. AddColumns turns on full-row selection and inserts
 * each column at its 96 DPI width scaled to `dpi`. ScaleColumns sets the same widths again after a
 * DPI change, so both must get the same column span in the same order. SetCell and SelectRow
 * address cells by row and column index.
 */
#include "ui/report_list.h"

#include <commctrl.h>

#include "ui/dpi.h"
#include "ui/win_text.h"

void AddColumns(HWND list, std::span<const ListColumn> columns, UINT dpi) {
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    const ListColumn& source = columns[static_cast<std::size_t>(i)];
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
    column.fmt = source.format;
    // At 96 DPI `width` is the column's pixel width as it stands; at other DPIs it is scaled by
    // ScaledForDpi.
    column.cx = ScaledForDpi(source.width, dpi);
    column.pszText = const_cast<wchar_t*>(source.title);
    // The column's position and its sub-item are both `i`, so column `i` here is column `i` in
    // SetCell.
    column.iSubItem = i;
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
  }
}

void ScaleColumns(HWND list, std::span<const ListColumn> columns, UINT dpi) {
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    const int width = ScaledForDpi(columns[static_cast<std::size_t>(i)].width, dpi);
    SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(i), MAKELPARAM(width, 0));
  }
}

void SetCell(HWND list, int row, int column, const WideString& text) {
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = const_cast<wchar_t*>(AsWide(text));
  // Only sets text: the row must already have been inserted, with its first cell.
  SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

void SelectRow(HWND list, int row) {
  LVITEMW state{};
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
}
