#include "ui/status_colours.h"

StatusDrawingObjects::StatusDrawingObjects() {
  for (std::size_t kind = 0; kind < 3; ++kind) {
    fill[kind] = CreateSolidBrush(kBarFillColors[kind]);
    outline[kind] = CreatePen(PS_SOLID, 1, kBarOutlineColors[kind]);
    active[kind] = CreateSolidBrush(kBarActiveColors[kind]);
  }
}

StatusDrawingObjects::~StatusDrawingObjects() {
  for (std::size_t kind = 0; kind < 3; ++kind) {
    DeleteObject(fill[kind]);
    DeleteObject(outline[kind]);
    DeleteObject(active[kind]);
  }
}
