#pragma once
// The colours of each status kind (Neutral, Acquiring, Failure) in the connection bar, and the nine
// brushes and pens that draw them. The main window owns one set and hands the current kind's objects
// to its bar; they live as long as the window object.

#include <windows.h>

#include <array>

#include "core/colour.h"
#include "ui/gdi_scope.h"

inline constexpr std::array<ColorRef, 3> kBarFillColors = {Rgb(232, 232, 232), Rgb(231, 246, 203), Rgb(241, 214, 214)};
inline constexpr std::array<ColorRef, 3> kBarOutlineColors = {Rgb(170, 170, 170), Rgb(154, 181, 103), Rgb(209, 142, 142)};
inline constexpr std::array<ColorRef, 3> kBarActiveColors = {Rgb(187, 187, 187), Rgb(165, 238, 30), Rgb(241, 81, 81)};

class StatusDrawingObjects {
 public:
  // Per kind: fill brush, outline pen (solid, width 1), highlighted brush. A failed creation only
  // means the bar draws nothing for that kind, so results are not checked.
  StatusDrawingObjects();

  std::array<GdiObject<HBRUSH>, 3> fill;
  std::array<GdiObject<HPEN>, 3> outline;
  std::array<GdiObject<HBRUSH>, 3> active;
};
