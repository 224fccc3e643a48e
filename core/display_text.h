#pragma once
// Wide text for showing bytes that come from outside (the game's memory, an error's text) and may
// not be UTF-8. Showing must never fail, so bytes that do not decode appear as U+FFFD.

#include <string>

#include "core/text_conversion.h"

WideString DisplayText(const std::string& bytes);
