#pragma once
// Text for showing bytes that come from outside (the game's memory, an error's text, a file any
// program of the user can write) and may not be UTF-8. Showing must never fail, so bytes that do not
// decode appear as U+FFFD, one per stray byte. Neither function throws for any input: the bytes are
// checked sequence by sequence, and only runs already known to be UTF-8 are converted.

#include <string>

#include "core/text_conversion.h"

WideString DisplayText(const std::string& bytes);

// The same text as UTF-8: the bytes unchanged where they are UTF-8, each stray byte as U+FFFD.
std::string DisplayUtf8(const std::string& bytes);
