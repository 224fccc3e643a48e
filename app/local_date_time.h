#pragma once
// The local date and time now, for the names of recordings.

#include "gamelink/recordings_folder.h"

LocalDateTime LocalDateTimeNow();
