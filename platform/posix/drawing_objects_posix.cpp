/*
 * Natively each brush or pen is just its colour value; nothing is allocated.
 */
#include "platform/drawing_objects.h"

namespace platform {

DrawingObject CreateSolidBrushObject(ColorRef color) { return color; }
DrawingObject CreateOutlinePenObject(ColorRef color) { return color; }

}  // namespace platform
