#pragma once
// The messages sent to the service, each kind in its own home (wire/record_kind.h lists them): four
// URL-encoded forms ("keycheck", "new_session", "info", "end") and the JSON stop record ("stop").
// Values are texts even where they stand for numbers; every message carries the account key as
// UTF-8. This header brings every kind's builders.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "wire/end_record.h"
#include "wire/form_fields.h"
#include "wire/info_report.h"
#include "wire/keycheck.h"
#include "wire/new_session.h"
#include "wire/record_kind.h"
#include "wire/stop_figures.h"
#include "wire/stop_record.h"
