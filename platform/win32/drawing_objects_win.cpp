/*
 * Creates a GDI solid brush or a one-pixel solid pen and returns its handle as an opaque
 * DrawingObject.
 */
#include <windows.h>

#include "platform/drawing_objects.h"

namespace platform {

DrawingObject CreateSolidBrushObject(ColorRef color) {
  return reinterpret_cast<DrawingObject>(CreateSolidBrush(color));
}

DrawingObject CreateOutlinePenObject(ColorRef color) {
  return reinterpret_cast<DrawingObject>(CreatePen(PS_SOLID, 1, color));
}

}  // namespace platform
