#include "ui/stop_graph_view.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "core/number_text.h"
#include "tracking/session_state.h"
#include "ui/dpi.h"
#include "ui/gdi_scope.h"
#include "ui/window.h"

namespace {

constexpr COLORREF kGridColour = RGB(228, 228, 228);
constexpr COLORREF kFrameColour = RGB(160, 160, 160);
constexpr COLORREF kStopPositionColour = RGB(90, 90, 90);
constexpr COLORREF kTextColour = RGB(60, 60, 60);

// The plot's margins in the 96-DPI layout: the speed marks on the left, the notch marks on the
// right, the legend above and the distance marks below.
constexpr int kLeftMargin = 34;
constexpr int kRightMargin = 24;
constexpr int kTopMargin = 22;
constexpr int kBottomMargin = 20;
// About as many marks as fit beside the 12-pixel font without crowding.
constexpr double kMostMarks = 6;

// One per control: made on WM_NCCREATE, released on WM_NCDESTROY.
struct ViewState {
  const StopFigures* stop = nullptr;  // not owned
  HFONT font = nullptr;               // the window's, not owned
};

ViewState* StateOf(HWND window) { return reinterpret_cast<ViewState*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

// The smallest of 1, 2, 5, 10, 20, 50, ... that divides `span` into at most kMostMarks steps.
double NiceStep(double span) {
  double step = 1;
  for (;;) {
    for (double factor : {1.0, 2.0, 5.0}) {
      if (span / (step * factor) <= kMostMarks) return step * factor;
    }
    step *= 10;
  }
}

// The game's limits of the approach that were seen: 0 and the fresh 999 mean none.
bool IsLimit(std::int32_t limit) { return limit > 0 && limit < kNoSpeedLimitSeen; }

void Text(HDC dc, const std::wstring& text, int x, int y, UINT align) {
  SetTextAlign(dc, align);
  TextOutW(dc, x, y, text.c_str(), static_cast<int>(text.size()));
}

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

void Paint(HWND window, const ViewState& state) {
  PaintScope paint(window);
  const HDC dc = paint.Dc();
  RECT client{};
  GetClientRect(window, &client);
  const UINT dpi = Window::LayoutDpiOf(window);
  const GdiObject<HBRUSH> background(CreateSolidBrush(kStopGraphBackground));
  FillRect(dc, &client, background);
  const SelectedObject font(dc, state.font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, kTextColour);

  const StopFigures empty;
  const StopFigures& stop = state.stop != nullptr ? *state.stop : empty;
  const StopGraphScale scale = StopGraphScaleFor(client, stop, dpi);
  const RECT& plot = scale.plot;
  const int thin = ScaledForDpi(1, dpi);
  const GdiObject<HPEN> gridPen(CreatePen(PS_SOLID, thin, kGridColour));
  const GdiObject<HPEN> framePen(CreatePen(PS_SOLID, thin, kFrameColour));
  const GdiObject<HPEN> stopPen(CreatePen(PS_SOLID, thin, kStopPositionColour));
  const GdiObject<HPEN> limitPen(CreatePen(PS_SOLID, thin, kSpeedLimitColour));
  const GdiObject<HPEN> notchPen(CreatePen(PS_SOLID, thin, kNotchTraceColour));
  const GdiObject<HPEN> speedPen(CreatePen(PS_SOLID, ScaledForDpi(2, dpi), kSpeedTraceColour));
  const SelectedObject pen(dc, framePen);  // the DC's own pen comes back at the end
  const SelectedObject brush(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, plot.left, plot.top, plot.right, plot.bottom);
  if (state.stop == nullptr) return;

  std::vector<const StopGraphSample*> points;
  for (const StopGraphSample& point : stop.stopGraph) {
    if (std::isfinite(point.distance) && std::isfinite(point.speed)) points.push_back(&point);
  }
  if (points.empty()) {
    RECT inside = plot;
    SetTextAlign(dc, TA_LEFT | TA_TOP);
    DrawTextW(dc, L"グラフはありません", -1, &inside, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    return;
  }

  // The marks: speeds on the left, distances below, the notch's ends and neutral on the right.
  const int gap = ScaledForDpi(4, dpi);
  const int half = ScaledForDpi(4, dpi);  // about half the font's height: a mark's text centred on its line
  for (double speed = scale.speedStep; speed < scale.topSpeed + scale.speedStep / 2; speed += scale.speedStep) {
    SelectObject(dc, gridPen);
    const int y = scale.SpeedY(speed);
    MoveToEx(dc, plot.left + thin, y, nullptr);
    LineTo(dc, plot.right - thin, y);
  }
  for (double speed = 0; speed < scale.topSpeed + scale.speedStep / 2; speed += scale.speedStep) {
    Text(dc, Wide(FixedText(speed, 0)), plot.left - gap, scale.SpeedY(speed) + half, TA_RIGHT | TA_BASELINE);
  }
  const double firstMark = std::ceil(scale.nearDistance / scale.distanceStep) * scale.distanceStep;
  for (double distance = firstMark; distance <= scale.farDistance + scale.distanceStep / 100;
       distance += scale.distanceStep) {
    const int x = scale.X(distance);
    if (x > plot.left && x < plot.right - thin) {
      SelectObject(dc, gridPen);
      MoveToEx(dc, x, plot.top + thin, nullptr);
      LineTo(dc, x, plot.bottom - thin);
    }
    Text(dc, Wide(FixedText(distance, 0)), x, plot.bottom + gap / 2, TA_CENTER | TA_TOP);
  }
  for (int notch : {scale.highNotch, 0, scale.lowNotch}) {
    Text(dc, Wide(std::to_string(notch)), plot.right + gap, scale.NotchY(notch) + half, TA_LEFT | TA_BASELINE);
  }
  Text(dc, L"km/h", plot.left - gap, plot.top - gap, TA_RIGHT | TA_BOTTOM);
  Text(dc, L"m", plot.right + gap, plot.bottom + gap / 2, TA_LEFT | TA_TOP);

  // The legend above the plot: a short stroke of each trace's colour before its name.
  const struct {
    HPEN pen;
    const wchar_t* name;
  } legend[] = {{speedPen, L"速度"}, {notchPen, L"ノッチ"}, {limitPen, L"制限速度"}};
  int x = plot.left;
  const int legendY = plot.top - ScaledForDpi(11, dpi);
  for (const auto& entry : legend) {
    SelectObject(dc, entry.pen);
    MoveToEx(dc, x, legendY, nullptr);
    LineTo(dc, x + ScaledForDpi(14, dpi), legendY);
    x += ScaledForDpi(18, dpi);
    SetTextAlign(dc, TA_LEFT | TA_BASELINE);
    SIZE size{};
    GetTextExtentPoint32W(dc, entry.name, static_cast<int>(wcslen(entry.name)), &size);
    TextOutW(dc, x, legendY + ScaledForDpi(4, dpi), entry.name, static_cast<int>(wcslen(entry.name)));
    x += size.cx + ScaledForDpi(12, dpi);
  }

  // The stop position, then the limits, the notch and the speed on top.
  if (scale.nearDistance < 0) {
    SelectObject(dc, stopPen);
    MoveToEx(dc, scale.X(0), plot.top + thin, nullptr);
    LineTo(dc, scale.X(0), plot.bottom - thin);
  }
  SelectObject(dc, limitPen);
  for (std::int32_t limit : {stop.speedLimitMin, stop.speedLimitMax}) {
    if (!IsLimit(limit)) continue;
    MoveToEx(dc, plot.left + thin, scale.SpeedY(limit), nullptr);
    LineTo(dc, plot.right - thin, scale.SpeedY(limit));
  }
  // The notch holds from one point to the next, so it is drawn in steps.
  SelectObject(dc, notchPen);
  MoveToEx(dc, scale.X(points[0]->distance), scale.NotchY(points[0]->mascon), nullptr);
  for (std::size_t i = 1; i < points.size(); ++i) {
    LineTo(dc, scale.X(points[i]->distance), scale.NotchY(points[i - 1]->mascon));
    LineTo(dc, scale.X(points[i]->distance), scale.NotchY(points[i]->mascon));
  }
  SelectObject(dc, speedPen);
  std::vector<POINT> line;
  for (const StopGraphSample* point : points) line.push_back({scale.X(point->distance), scale.SpeedY(point->speed)});
  if (line.size() == 1) {
    MoveToEx(dc, line[0].x, line[0].y, nullptr);
    LineTo(dc, line[0].x + thin, line[0].y);  // a single point still shows
  } else {
    Polyline(dc, line.data(), static_cast<int>(line.size()));
  }
}

}  // namespace

int StopGraphScale::X(double distance) const {
  const double width = static_cast<double>(plot.right - 1 - plot.left);
  const double at = (farDistance - distance) / (farDistance - nearDistance);
  return plot.left + static_cast<int>(std::lround(std::clamp(at, 0.0, 1.0) * width));
}

int StopGraphScale::SpeedY(double speed) const {
  const double height = static_cast<double>(plot.bottom - 1 - plot.top);
  return plot.bottom - 1 - static_cast<int>(std::lround(std::clamp(speed / topSpeed, 0.0, 1.0) * height));
}

int StopGraphScale::NotchY(int notch) const {
  const double height = static_cast<double>(plot.bottom - 1 - plot.top);
  const double at = static_cast<double>(notch - lowNotch) / static_cast<double>(highNotch - lowNotch);
  return plot.bottom - 1 - static_cast<int>(std::lround(std::clamp(at, 0.0, 1.0) * height));
}

StopGraphScale StopGraphScaleFor(const RECT& client, const StopFigures& stop, UINT dpi) {
  StopGraphScale scale;
  scale.plot = {client.left + ScaledForDpi(kLeftMargin, dpi), client.top + ScaledForDpi(kTopMargin, dpi),
                client.right - ScaledForDpi(kRightMargin, dpi), client.bottom - ScaledForDpi(kBottomMargin, dpi)};
  if (scale.plot.right <= scale.plot.left + 1) scale.plot.right = scale.plot.left + 2;
  if (scale.plot.bottom <= scale.plot.top + 1) scale.plot.bottom = scale.plot.top + 2;

  double farthest = 0, nearest = 0, fastest = 0;
  bool any = false;
  for (const StopGraphSample& point : stop.stopGraph) {
    if (!std::isfinite(point.distance) || !std::isfinite(point.speed)) continue;
    farthest = any ? std::max(farthest, point.distance) : point.distance;
    nearest = std::min(nearest, point.distance);
    fastest = std::max(fastest, point.speed);
    scale.lowNotch = std::min(scale.lowNotch, point.mascon);
    scale.highNotch = std::max(scale.highNotch, point.mascon);
    any = true;
  }
  for (std::int32_t limit : {stop.speedLimitMin, stop.speedLimitMax}) {
    if (IsLimit(limit)) fastest = std::max(fastest, static_cast<double>(limit));
  }
  // Whole steps above the farthest point and the fastest speed, so that the marks fall on the far edge
  // and the top.
  farthest = std::max(farthest, nearest + 1);
  scale.distanceStep = NiceStep(farthest - nearest);
  scale.farDistance = std::ceil(farthest / scale.distanceStep) * scale.distanceStep;
  scale.nearDistance = nearest;  // the stop position, or the farthest point past it
  scale.speedStep = NiceStep(std::max(fastest, 10.0));
  scale.topSpeed = (std::floor(std::max(fastest, 10.0) / scale.speedStep) + 1) * scale.speedStep;
  return scale;
}

void RegisterStopGraphView(HINSTANCE instance) {
  WNDCLASSEXW control{};
  control.cbSize = sizeof control;
  control.lpfnWndProc = StopGraphViewProcedure;
  control.hInstance = instance;
  control.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  control.hbrBackground = nullptr;  // WM_PAINT fills the whole area
  control.lpszClassName = reinterpret_cast<const wchar_t*>(kStopGraphViewClass);
  RegisterClassExW(&control);
}

LRESULT CALLBACK StopGraphViewProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: {
      auto* state = new (std::nothrow) ViewState();
      if (state == nullptr) return 0;  // refuses the creation; the creator reports it
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
      return DefWindowProcW(window, message, wParam, lParam);
    }
    case WM_NCDESTROY:
      delete StateOf(window);
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      return DefWindowProcW(window, message, wParam, lParam);
    default:
      break;
  }
  ViewState* state = StateOf(window);
  if (state == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case kStopGraphShow:
      state->stop = reinterpret_cast<const StopFigures*>(lParam);
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_SETFONT:
      state->font = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam) != 0) InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(state->font);
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      Paint(window, *state);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}
