#include "core/data_handler.h"

DataHandler* g_dataHandler = nullptr;

DataHandler::DataHandler() = default;

void DataHandler::SetStatus(StatusKind kind, WideString text) {
  status_kind.exchange(kind);
  status_text.Set(std::move(text));
}
