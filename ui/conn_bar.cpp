#include "ui/conn_bar.h"

#include <cmath>
#include <new>

#include "ui/fatal_log.h"
#include "ui/gdi_scope.h"
#include "ui/window.h"

namespace {

constexpr UINT_PTR kTimerId = 1;
constexpr UINT kStepMilliseconds = 500;  // the highlight moves one cell twice a second

// One per control: created on WM_NCCREATE, released on WM_NCDESTROY.
struct ConnBarState {
  int activeCell = 0;
  HBRUSH fillBrush = nullptr;
  HPEN outlinePen = nullptr;
  HBRUSH activeBrush = nullptr;
};

ConnBarState* StateOf(HWND window) { return reinterpret_cast<ConnBarState*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

void StartTimer(HWND window) {
  if (SetTimer(window, kTimerId, kStepMilliseconds, nullptr) == 0) LogFatalLastError("connbar, SetTimer: ");
}

// Cells are squares of the bar's height with a nominal gap of height - 4. As many as fit are drawn,
// then spread so that the first touches the left edge and the last the right edge.
int CellCount(int barWidth, int barHeight) {
  const float step = static_cast<float>(barHeight + (barHeight - 4));
  float sum = 0;
  int count = 0;
  while (step > 0 && static_cast<float>(barWidth) >= sum + step) {
    sum = static_cast<float>(static_cast<int>(sum + step));
    ++count;
  }
  return sum + static_cast<float>(barHeight) <= static_cast<float>(barWidth) ? count + 1 : count;
}

void Paint(HWND window, ConnBarState& state) {
  RECT client{};
  GetClientRect(window, &client);
  const int barWidth = client.right - client.left;
  const int barHeight = client.bottom - client.top;
  // Counted in the layout's 96-DPI pixels (the nominal gap of height - 4 is one of those), so that
  // the bar has as many cells at every DPI; they are drawn in real pixels.
  const UINT dpi = Window::LayoutDpiOf(window);
  const int cells = CellCount(UnscaledForDpi(barWidth, dpi), UnscaledForDpi(barHeight, dpi));
  if (state.activeCell >= cells) state.activeCell = 0;

  PaintScope paint(window);
  const HDC dc = paint.Dc();
  SetBkMode(dc, TRANSPARENT);
  const float gap =
      cells > 1 ? static_cast<float>(barWidth - cells * barHeight) / static_cast<float>(cells - 1) : 0.0f;
  if (state.fillBrush != nullptr && state.outlinePen != nullptr && state.activeBrush != nullptr) {
    const SelectedObject pen(dc, state.outlinePen);
    const SelectedObject brush(dc, state.fillBrush);  // the DC's own brush comes back after the cells
    for (int i = 0; i < cells; ++i) {
      SelectObject(dc, i == state.activeCell ? state.activeBrush : state.fillBrush);
      const int spread = static_cast<int>(std::lround(static_cast<float>(i) * gap));  // half away from zero
      Rectangle(dc, client.left + i * barHeight + spread, client.top, client.left + (i + 1) * barHeight + spread,
                client.bottom);
    }
  }
}

}  // namespace

LRESULT CALLBACK ConnBarProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: {
      auto* state = new (std::nothrow) ConnBarState();
      if (state == nullptr) return 0;  // refuses the creation; the creator reports it
      SetLastError(0);
      if (SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state)) == 0 && GetLastError() != 0) {
        LogFatalLastError("connbar, SetWindowLongPtr: ");
      }
      StartTimer(window);
      return 1;
    }
    case WM_NCDESTROY:
      delete StateOf(window);
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      DefWindowProcW(window, message, wParam, lParam);  // the platform's own clean-up
      return 0;
    default:
      break;
  }

  ConnBarState* state = StateOf(window);
  if (state == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_TIMER:
      ++state->activeCell;
      InvalidateRect(window, nullptr, FALSE);
      StartTimer(window);
      return 0;
    case kConnBarSetColours: {
      InvalidateRect(window, nullptr, FALSE);
      const auto* brushes = reinterpret_cast<const ConnBarBrushes*>(wParam);
      state->fillBrush = brushes != nullptr ? brushes->fill : nullptr;
      state->activeBrush = brushes != nullptr ? brushes->active : nullptr;
      state->outlinePen = reinterpret_cast<HPEN>(lParam);
      return 0;
    }
    case WM_PAINT:
      Paint(window, *state);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}
