/*
 * Creates a fill brush, an outline pen and a highlight brush for each status kind, indexed as the
 * colour tables are.
 */
#include "ui/status_colours.h"

StatusDrawingObjects::StatusDrawingObjects() {
  for (std::size_t kind = 0; kind < 3; ++kind) {
    fill[kind] = GdiObject<HBRUSH>(CreateSolidBrush(kBarFillColors[kind]));
    outline[kind] = GdiObject<HPEN>(CreatePen(PS_SOLID, 1, kBarOutlineColors[kind]));
    active[kind] = GdiObject<HBRUSH>(CreateSolidBrush(kBarActiveColors[kind]));
  }
}
