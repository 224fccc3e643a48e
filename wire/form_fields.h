#pragma once
// The fields of a URL-encoded form message, kept and sent in ascending byte order of name.

#include <map>
#include <string>

using FormFields = std::multimap<std::string, std::string>;
