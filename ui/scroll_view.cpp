#include "ui/scroll_view.h"

#include <strsafe.h>

#include <string>

#include "ui/fatal_log.h"
#include "ui/gdi_scope.h"
#include "ui/window.h"

namespace {

constexpr COLORREF kPanelColour = RGB(219, 219, 219);
constexpr int kLineStep = 5;  // pixels per scroll-bar arrow click at 96 DPI

// Shared by every scroll view: the last font any of them was given. Absent until the first
// WM_SETFONT, so a size message during creation measures with the device context's default font.
HFONT g_scrollviewFont = nullptr;

// The control's whole text, read afresh for every paint and every measurement.
std::wstring ReadText(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
  size_t length = 0;
  if (FAILED(StringCchLengthW(text.c_str(), STRSAFE_MAX_CCH, &length))) {
    LogFatalLastError("Scrollview, StringCchLength: ");
    length = 0;
  }
  text.resize(length);
  return text;
}

// Measures the word-wrapped text at the new client width and lets the scroll bar cover it: the
// largest position puts the text's last line at the control's bottom edge.
void Measure(HWND window, int clientWidth, int clientHeight) {
  const std::wstring text = ReadText(window);
  int textHeight = 0;
  {
    const WindowDc dc(window);
    const SelectedObject font(dc.Dc(), g_scrollviewFont);
    if (font.Failed()) LogFatalLastError("Scrollview, SelectObject fnt: ");
    RECT bounds{0, 0, clientWidth, clientHeight};
    DrawTextW(dc.Dc(), text.c_str(), static_cast<int>(text.size()), &bounds, DT_CALCRECT | DT_WORDBREAK);
    textHeight = bounds.bottom - bounds.top;
  }

  SCROLLINFO scroll{};
  scroll.cbSize = sizeof scroll;
  scroll.fMask = SIF_RANGE | SIF_PAGE;
  scroll.nMin = 0;
  scroll.nMax = textHeight - 1;
  scroll.nPage = static_cast<UINT>(clientHeight);
  SetScrollInfo(window, SB_VERT, &scroll, TRUE);
}

void Paint(HWND window) {
  const std::wstring text = ReadText(window);
  // Released in reverse: the DC's own objects are put back, the paint ends, then the brush goes.
  const GdiObject<HBRUSH> panel(CreateSolidBrush(kPanelColour));
  const PaintScope paint(window);
  const HDC dc = paint.Dc();
  const SelectedObject font(dc, g_scrollviewFont);
  if (font.Failed()) LogFatalLastError("Scrollview, SelectObject: ");

  RECT area{};
  GetClientRect(window, &area);
  SCROLLINFO scroll{};
  scroll.cbSize = sizeof scroll;
  scroll.fMask = SIF_POS;
  GetScrollInfo(window, SB_VERT, &scroll);
  area.top = -scroll.nPos;

  const SelectedObject brush(dc, panel);
  if (brush.Failed()) LogFatalLastError("Scrollview, SelectObject bgBrush: ");
  // The panel's top edge scrolls away with the text; its bottom edge stays at the control's bottom.
  Rectangle(dc, area.left, area.top, area.right, area.bottom);
  SetBkMode(dc, TRANSPARENT);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area, DT_WORDBREAK);
}

void Scroll(HWND window, int request) {
  SCROLLINFO scroll{};
  scroll.cbSize = sizeof scroll;
  scroll.fMask = SIF_ALL;
  GetScrollInfo(window, SB_VERT, &scroll);
  const int old = scroll.nPos;
  int wanted = old;
  switch (request) {
    case SB_LINEUP: wanted = old - ScaledForDpi(kLineStep, Window::LayoutDpiOf(window)); break;
    case SB_LINEDOWN: wanted = old + ScaledForDpi(kLineStep, Window::LayoutDpiOf(window)); break;
    case SB_PAGEUP: wanted = old - static_cast<int>(scroll.nPage); break;
    case SB_PAGEDOWN: wanted = old + static_cast<int>(scroll.nPage); break;
    case SB_THUMBTRACK: wanted = scroll.nTrackPos; break;
    case SB_TOP: wanted = scroll.nMin; break;
    case SB_BOTTOM: wanted = scroll.nMax; break;
    default: break;  // SB_THUMBPOSITION, SB_ENDSCROLL
  }

  // The scroll bar keeps the position between the minimum and the largest position; read it back.
  scroll.fMask = SIF_POS;
  scroll.nPos = wanted;
  SetScrollInfo(window, SB_VERT, &scroll, TRUE);
  GetScrollInfo(window, SB_VERT, &scroll);
  if (scroll.nPos != old) {
    InvalidateRect(window, nullptr, TRUE);
    ScrollWindow(window, 0, old - scroll.nPos, nullptr, nullptr);
    UpdateWindow(window);
  }
}

}  // namespace

LRESULT CALLBACK ScrollviewProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      Measure(window, LOWORD(lParam), HIWORD(lParam));
      return 0;
    case WM_PAINT:
      Paint(window);
      return 0;
    case WM_SETFONT:
      g_scrollviewFont = reinterpret_cast<HFONT>(wParam);
      return 0;
    case WM_VSCROLL:
      Scroll(window, LOWORD(wParam));
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}
