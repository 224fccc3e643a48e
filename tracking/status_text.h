#pragma once
// The short text of what the tracker sees, shown on the status line after "取得中 - ": the stage of
// the session and, once a scenario is loaded, the line's name and the train number.

#include "core/text_conversion.h"
#include "tracking/session_state.h"

// "メニュー", or the stage with the line's name and the train number. Never fails.
WideString StatusText(const SessionState& session);
