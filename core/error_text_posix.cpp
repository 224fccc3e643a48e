#include "core/error_text.h"

// The native build has no Windows message tables; it keeps the format so that log lines built from
// it look the same, with an empty text.
std::string ErrorText(std::uint32_t code) { return "Error value: " + std::to_string(code) + ". Message: "; }
