#pragma once
// Drawing objects and device contexts whose release is tied to a scope or to their owner, so that a
// paint that returns early, or an owner that goes, cannot leave a brush selected or a handle behind.
//
//   GdiObject<HBRUSH>  a brush, pen or font this code created: deleted with its owner
//   PaintScope         BeginPaint ... EndPaint of one WM_PAINT
//   WindowDc           GetDC ... ReleaseDC of one measurement
//   SelectedObject     one object selected into a DC for a scope, the DC's previous one put back
//
// Members are declared in the order they must be released in reverse: an object selected into a DC
// must be put back before the DC goes, and the DC must be gone before the object is deleted.

#include <windows.h>

#include <utility>

template <typename Handle>
class GdiObject {
 public:
  GdiObject() = default;
  explicit GdiObject(Handle handle) : handle_(handle) {}
  ~GdiObject() { Reset(); }
  GdiObject(GdiObject&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  GdiObject& operator=(GdiObject&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;

  // Handed to the platform as the raw handle; nullptr when the creation failed.
  operator Handle() const { return handle_; }
  Handle Get() const { return handle_; }

 private:
  void Reset() {
    if (handle_ != nullptr) DeleteObject(handle_);
    handle_ = nullptr;
  }

  Handle handle_ = nullptr;
};

class PaintScope {
 public:
  explicit PaintScope(HWND window) : window_(window), dc_(BeginPaint(window, &paint_)) {}
  ~PaintScope() { EndPaint(window_, &paint_); }
  PaintScope(const PaintScope&) = delete;
  PaintScope& operator=(const PaintScope&) = delete;

  HDC Dc() const { return dc_; }

 private:
  HWND window_;
  PAINTSTRUCT paint_{};
  HDC dc_;
};

class WindowDc {
 public:
  explicit WindowDc(HWND window) : window_(window), dc_(GetDC(window)) {}
  ~WindowDc() {
    if (dc_ != nullptr) ReleaseDC(window_, dc_);
  }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;

  HDC Dc() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
};

class SelectedObject {
 public:
  // Selecting nothing (a null object) changes nothing and puts nothing back.
  SelectedObject(HDC dc, HGDIOBJ object) : dc_(dc), previous_(object != nullptr ? SelectObject(dc, object) : nullptr) {}
  ~SelectedObject() {
    if (Selected()) SelectObject(dc_, previous_);
  }
  SelectedObject(const SelectedObject&) = delete;
  SelectedObject& operator=(const SelectedObject&) = delete;

  // False when the platform refused the selection (or nothing was selected).
  bool Selected() const { return previous_ != nullptr && previous_ != HGDI_ERROR; }
  bool Failed() const { return previous_ == HGDI_ERROR; }

 private:
  HDC dc_;
  HGDIOBJ previous_;
};
