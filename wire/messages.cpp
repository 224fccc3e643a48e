#include "wire/messages.h"

#include "core/data_handler.h"

std::string AccountKey(const DataHandler& app) { return WideToUtf8(app.key.Get()); }
