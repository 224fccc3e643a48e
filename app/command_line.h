#pragma once
// The program's command line: the one switch it reads, "/tray" (the sign-in task starts it so), to
// start in the notification area with the main window hidden. Anything else is ignored.

#include <vector>

#include "core/text_conversion.h"

// `arguments` without the program's own name.
bool StartsInTray(const std::vector<WideString>& arguments);
