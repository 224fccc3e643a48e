#pragma once
// A list view in report mode as the program's windows use it (the history, a run's record): columns
// of a fixed width at 96 DPI, scaled with the window, rows of texts, one row selected.

#include <windows.h>

#include <span>

#include "core/text_conversion.h"

struct ListColumn {
  const wchar_t* title;
  int width;   // in pixels at 96 DPI
  int format;  // LVCFMT_LEFT or LVCFMT_RIGHT (a list view's first column is always left-aligned)
};

// The width, at 96 DPI, of a list that shows every column whole beside its vertical scroll bar.
constexpr int ListWidth(std::span<const ListColumn> columns) {
  int width = 24;  // the scroll bar
  for (const ListColumn& column : columns) width += column.width;
  return width;
}

// Full-row selection and the columns, at `dpi`.
void AddColumns(HWND list, std::span<const ListColumn> columns, UINT dpi);
// The columns' widths at a new `dpi`: they are part of the window's layout.
void ScaleColumns(HWND list, std::span<const ListColumn> columns, UINT dpi);
// The text of a row's cell after the first (which comes with the row).
void SetCell(HWND list, int row, int column, const WideString& text);
// Selects and focuses `row`.
void SelectRow(HWND list, int row);
