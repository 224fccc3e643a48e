#include "core/data_handler.h"

DataHandler* g_dataHandler = nullptr;

DataHandler::DataHandler() {
  // Per kind: fill brush, outline pen, highlighted brush. A failed creation only means the
  // connection bar draws nothing for that kind, so results are not checked.
  for (std::size_t kind = 0; kind < 3; ++kind) {
    bar_fill_brush[kind] = platform::CreateSolidBrushObject(kBarFillColors[kind]);
    bar_outline_pen[kind] = platform::CreateOutlinePenObject(kBarOutlineColors[kind]);
    bar_active_brush[kind] = platform::CreateSolidBrushObject(kBarActiveColors[kind]);
  }
}

void DataHandler::SetStatus(StatusKind kind, WideString text) {
  status_kind.exchange(kind);
  status_text.Set(std::move(text));
}
