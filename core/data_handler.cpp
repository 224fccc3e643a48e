/*
 * Holds the process-wide DataHandler pointer, null until start-up sets it.
 */
#include "core/data_handler.h"

DataHandler* g_dataHandler = nullptr;

DataHandler::DataHandler() = default;
