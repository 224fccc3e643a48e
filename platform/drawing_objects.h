#pragma once
// The brushes and pens of the status colours. On Windows a handle is a real GDI object (HBRUSH or
// HPEN); natively, where nothing is drawn, the colour value itself stands in for the object.

#include <cstdint>

using ColorRef = std::uint32_t;  // 0x00BBGGRR, as Windows stores colours
using DrawingObject = std::uintptr_t;

constexpr ColorRef Rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return static_cast<ColorRef>(red) | static_cast<ColorRef>(green) << 8 | static_cast<ColorRef>(blue) << 16;
}

namespace platform {
DrawingObject CreateSolidBrushObject(ColorRef color);  // CreateSolidBrush
DrawingObject CreateOutlinePenObject(ColorRef color);  // CreatePen(PS_SOLID, 1, color)
}  // namespace platform
