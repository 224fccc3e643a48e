#include "ui/window.h"

#include <commctrl.h>

#include <string>

#include "ui/conn_bar.h"
#include "ui/fatal_log.h"
#include "ui/scroll_view.h"
#include "ui/win_text.h"

namespace {

// The classes of the two custom controls. Every window registers them again; from the second window
// on the registration fails because the class exists, which is harmless and not reported.
void RegisterControlClass(const wchar_t* name, WNDPROC procedure, HINSTANCE instance) {
  WNDCLASSEXW control{};
  control.cbSize = sizeof control;
  control.style = 0;
  control.lpfnWndProc = procedure;
  control.hInstance = instance;
  control.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  control.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  control.lpszClassName = name;
  RegisterClassExW(&control);
}

// The window font: a character height of 12 pixels at 96 DPI.
HFONT CreateWindowFont(UINT dpi) {
  return CreateFontW(-ScaledForDpi(12, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, 0, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Meiryo UI");
}

}  // namespace

Window::~Window() {
  // The platform window outlives this object (it goes with the process); make sure a late message
  // finds no object rather than a released one.
  if (handle != nullptr && IsWindow(handle) &&
      GetWindowLongPtrW(handle, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(this)) {
    SetWindowLongPtrW(handle, GWLP_USERDATA, 0);
  }
}

LRESULT Window::HandleMessage(HWND, UINT, WPARAM, LPARAM, bool&) { return 0; }

void Window::AfterShow() {}

bool Window::Init(DataHandler* data, HINSTANCE instance) {
  backgroundBrush = GdiObject<HBRUSH>(CreateSolidBrush(kWindowBackground));
  RegisterControlClass(kConnBarClass, ConnBarProcedure, instance);
  RegisterControlClass(kScrollviewClass, ScrollviewProcedure, instance);
  app = data;
  instanceHandle = instance;
  font = CreateWindowFont(kLayoutDpi);

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = WindowProcedure;
  windowClass.hInstance = instanceHandle;
  windowClass.hIcon = static_cast<HICON>(
      LoadImageW(instanceHandle, MAKEINTRESOURCEW(kProgramIconResource), IMAGE_ICON, 56, 56, 0));
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = backgroundBrush;
  windowClass.lpszClassName = AsWide(className);
  windowClass.hIconSm = LoadIconW(instanceHandle, IDI_APPLICATION);
  if (RegisterClassExW(&windowClass) == 0) {
    LogFatalLastError("Init RegisterClassExW: ");
    return false;
  }

  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;  // 8
  controls.dwICC = 0;
  if (!InitCommonControlsEx(&controls)) {
    LogFatalLastError("Init InitCommonControlsEx: ");
    return false;
  }

  // A fixed-size window with a system menu and a minimise box, created hidden.
  constexpr DWORD kStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  handle = CreateWindowExW(0, AsWide(className), AsWide(title), kStyle, CW_USEDEFAULT, CW_USEDEFAULT, width, height,
                           nullptr, nullptr, instanceHandle, this);
  if (handle == nullptr) {
    LogFatalLastError("Init CreateWindow: ");
    return false;
  }
  // The size asked for is the 96-DPI layout's; on a monitor of another DPI the window takes that
  // DPI's size and font before any control exists.
  const UINT windowDpi = DpiOfWindow(handle);
  if (windowDpi != kLayoutDpi) {
    dpi = windowDpi;
    ReplaceFont();
    const SIZE outer = OuterSizeForDpi(SIZE{width, height}, kStyle, 0, dpi);
    SetWindowPos(handle, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  RECT client{};
  GetClientRect(handle, &client);
  width = client.right - client.left;
  height = client.bottom - client.top;
  return true;
}

int Window::_CreateInstance(const WideString& text, const WideString& controlClass, std::int32_t style,
                            std::int32_t y, std::int32_t controlWidth, std::int32_t controlHeight,
                            std::int32_t verticalAnchor, std::int32_t id) {
  HWND control = CreateWindowExW(
      0, AsWide(controlClass), AsWide(text), static_cast<DWORD>(style) | WS_CHILD | WS_VISIBLE, 0,
      ScaledForDpi(y, dpi), ScaledForDpi(controlWidth, dpi), ScaledForDpi(controlHeight, dpi), handle,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
      reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(handle, GWLP_HINSTANCE)), nullptr);
  if (control == nullptr) {
    WriteLog(LogFatal, std::string("_CreateInstance: "));
    return -1;
  }
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

  ControlInstance entry;
  entry.verticalAnchor = verticalAnchor;
  entry.horizontalAnchor = AnchorCentre;
  entry.x = 0;
  entry.y = y;
  entry.width = controlWidth;
  entry.height = controlHeight;
  entry.handle = control;
  instances.push_back(entry);
  const int index = static_cast<int>(instances.size()) - 1;
  _UpdateInstance(index);
  return index;
}

void Window::_UpdateInstance(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= instances.size()) {
    WriteLog(LogFatal, "_UpdateInstance, i: " + std::to_string(index) + " >= instances");
    return;
  }
  const ControlInstance& entry = instances[static_cast<std::size_t>(index)];
  if (entry.handle == nullptr) {
    WriteLog(LogFatal, "_UpdateInstance, i: " + std::to_string(index) + ", handler");
    return;
  }
  // The layout's offsets and sizes at the window's DPI; the client area is in real pixels already.
  // Each half is truncated by itself, so odd sizes place the same way the layout was drawn.
  const std::int32_t controlWidth = ScaledForDpi(entry.width, dpi);
  const std::int32_t controlHeight = ScaledForDpi(entry.height, dpi);
  std::int32_t x = ScaledForDpi(entry.x, dpi);
  std::int32_t y = ScaledForDpi(entry.y, dpi);
  if (entry.horizontalAnchor == AnchorCentre) {
    x += width / 2 - controlWidth / 2;
  } else if (entry.horizontalAnchor == AnchorEnd) {
    x += width - controlWidth;
  }
  if (entry.verticalAnchor == AnchorCentre) {
    y += height / 2 - controlHeight / 2;
  } else if (entry.verticalAnchor == AnchorEnd) {
    y += height - controlHeight;
  }
  MoveWindow(entry.handle, x, y, controlWidth, controlHeight, TRUE);
}

void Window::PostAppMessage(UINT message) {
  if (!PostMessageW(handle, message, 0, 0)) LogFatalLastError("PostMessageW: ");
}

void Window::ShowAndRefresh(Window* window) {
  if (window == nullptr || window->handle == nullptr) return;
  if (IsWindowVisible(window->handle)) return;
  ShowWindow(window->handle, SW_SHOW);
  UpdateWindow(window->handle);
  window->AfterShow();
}

void Window::HideAndEnableOwner() {
  if (owner != nullptr) EnableWindow(owner->handle, TRUE);
  ShowWindow(handle, SW_HIDE);
}

HWND Window::ControlHandle(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= instances.size()) return nullptr;
  return instances[static_cast<std::size_t>(index)].handle;
}

void Window::PlaceControls() {
  // During creation `handle` is not set yet; the controls are placed once they exist.
  RECT client{};
  if (!GetClientRect(handle, &client)) return;
  width = client.right - client.left;
  height = client.bottom - client.top;
  for (std::size_t i = 0; i < instances.size(); ++i) _UpdateInstance(static_cast<int>(i));
}

void Window::ReplaceFont() {
  HFONT previous = font;
  font = CreateWindowFont(dpi);
  for (const ControlInstance& entry : instances) {
    SendMessageW(entry.handle, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
  // No control holds it any longer.
  if (previous != nullptr) DeleteObject(previous);
}

void Window::ChangeDpi(UINT newDpi, const RECT& suggested) {
  if (newDpi != 0 && newDpi != dpi) {
    dpi = newDpi;
    ReplaceFont();
  }
  // The suggested rectangle keeps the window where the user put it, at the new DPI's size. Its
  // WM_SIZE places the controls; placing them again covers a size that did not change.
  SetWindowPos(handle, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  PlaceControls();
}

UINT Window::LayoutDpiOf(HWND control) {
  HWND root = GetAncestor(control, GA_ROOT);
  // Only a window of this procedure holds a Window in its user data.
  if (root != nullptr && GetWindowLongPtrW(root, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&WindowProcedure)) {
    const auto* window = reinterpret_cast<const Window*>(GetWindowLongPtrW(root, GWLP_USERDATA));
    if (window != nullptr) return window->dpi;
  }
  return DpiOfWindow(control);
}

LRESULT CALLBACK Window::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* self = nullptr;
  if (message == WM_CREATE) {
    self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  }
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);

  bool handled = false;
  const LRESULT result = self->HandleMessage(window, message, wParam, lParam, handled);
  if (handled) return result;

  switch (message) {
    case WM_DESTROY:
      // Any Window going away ends the program.
      PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      self->PlaceControls();
      return 0;
    case WM_DPICHANGED:
      // The new DPI is in both words of wParam (the same on both axes); lParam the suggested rectangle.
      self->ChangeDpi(LOWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_PAINT: {
      const PaintScope paint(window);  // validates the area; the class background does the drawing
      return 0;
    }
    case WM_CTLCOLORSTATIC:
      // Labels take the window's background.
      SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
      return reinterpret_cast<LRESULT>(self->backgroundBrush.Get());
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}
