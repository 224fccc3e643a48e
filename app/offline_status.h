#pragma once
// The status line while the service cannot be reached. Said in the failure kind at every pass, not
// only at a failed login, so that a user who starts the program offline sees at once that it is
// offline, and that the records made meanwhile are kept.

#include "core/guarded_text.h"

// "接続していません！再接続中・・・"; when records wait, a second line says they are kept and will be
// sent, with their number.
WideString OfflineStatusText(int recordsWaiting);
