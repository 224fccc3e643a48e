#pragma once
// Base of the program's five top-level windows: one object per platform window. It gives every
// window the same font, background, icon and frame, keeps the child controls in a list where each is
// placed by an anchor rule (and placed again on every resize), and routes the window's messages to
// the object through one shared window procedure.

#include <windows.h>

#include <cstdint>
#include <vector>

#include "core/data_handler.h"
#include "core/text_conversion.h"
#include "ui/dpi.h"
#include "ui/gdi_scope.h"

// <windows.h> maps PostAppMessage to a thread-message macro; the name here is Window's own.
#undef PostAppMessage

// The program's icon in the executable's resources; loaded at 56 x 56 for the window classes.
inline constexpr int kProgramIconResource = 101;

// Anchors of a control: where its offset counts from.
enum Anchor : std::int32_t {
  AnchorStart = 0,   // top (left) edge of the client area
  AnchorCentre = 1,  // centred
  AnchorEnd = 2,     // bottom (right) edge: the control's own bottom (right) edge lies on it
};

// One child control and its placement rule, in the pixels of the 96-DPI layout: placing it scales
// them to the window's DPI. An "instance" in a Window's names is such a child control: `instances`
// lists them, _CreateInstance creates one and _UpdateInstance places it.
struct ControlInstance {
  std::int32_t verticalAnchor = AnchorStart;
  std::int32_t horizontalAnchor = AnchorCentre;
  std::int32_t x = 0;
  std::int32_t y = 0;  // offset from the anchor line, may be negative
  std::int32_t width = 0;
  std::int32_t height = 0;
  HWND handle = nullptr;
};

class Window {
 public:
  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  virtual ~Window();

  // Takes the messages this window handles: sets `handled` and returns the result. Messages left
  // unhandled get the shared default handling (see WindowProcedure).
  virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  // Creates the platform window, hidden. Derived classes set className, title and the size, call
  // this, then create their controls. Every failure is a FATAL log entry and returns false.
  virtual bool Init(DataHandler* app, HINSTANCE instance);
  // Called each time the window is shown; derived classes refresh their controls here.
  virtual void AfterShow();

  // Creates a child control, horizontally centred at x 0, placed by the vertical anchor. Returns its
  // index in `instances`, or -1 (after a FATAL entry) when it cannot be created.
  int _CreateInstance(const WideString& text, const WideString& controlClass, std::int32_t style, std::int32_t y,
                      std::int32_t controlWidth, std::int32_t controlHeight, std::int32_t verticalAnchor,
                      std::int32_t id);
  // Places one control by its anchors in the current client area, at the window's DPI.
  void _UpdateInstance(int index);
  // Posts a message with zero parameters to this window.
  void PostAppMessage(UINT message);

  // The one window procedure of every Window class.
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // The DPI a control inside one of these windows is laid out for: its window's `dpi`. For any other
  // window, the DPI of its monitor.
  static UINT LayoutDpiOf(HWND control);

  HINSTANCE instanceHandle = nullptr;
  std::vector<ControlInstance> instances;
  // Given to every control: height -12 at 96 DPI, scaled to `dpi`. It lives until the process ends,
  // or until a change of DPI replaces it.
  HFONT font = nullptr;
  GdiObject<HBRUSH> backgroundBrush;  // the class background and WM_CTLCOLORSTATIC's answer
  DataHandler* app = nullptr;  // not owned
  // Before creation the outer size asked for; afterwards the client area's size.
  std::int32_t width = 400;
  std::int32_t height = 200;
  Window* owner = nullptr;  // the main window, for the secondary windows; not owned
  WideString className = u"BaseWindow";
  WideString title = u"BaseApp";
  HWND handle = nullptr;
  // The DPI the window is laid out for: its monitor's when it was created, then the one each
  // WM_DPICHANGED gives (the window moved to a monitor of another DPI, or the user changed the scale).
  UINT dpi = kLayoutDpi;

 protected:
  // Shows a window that is not visible yet and lets it refresh itself; a visible one is left alone.
  static void ShowAndRefresh(Window* window);
  // A secondary window's close: it is hidden, not destroyed (it lives as long as the program), and
  // its owner, disabled while it was up, takes input again.
  void HideAndEnableOwner();
  // The control handle at an index of `instances`, or none for an index that names no control.
  HWND ControlHandle(int index) const;
  // WM_DPICHANGED: takes the new DPI's font and the rectangle the system suggests, and places every
  // control again.
  void ChangeDpi(UINT newDpi, const RECT& suggested);

 private:
  // Reads the client area's size and places every control in it.
  void PlaceControls();
  // Makes the font for `dpi` and gives it to every control; the previous font is deleted.
  void ReplaceFont();
};

// Background of every window and of its labels: RGB(243,243,243).
inline constexpr COLORREF kWindowBackground = RGB(243, 243, 243);
