#pragma once
// The text of a Windows error code, for log messages: "Error value: {code}. Message: {text}".

#include <cstdint>
#include <string>

std::string ErrorText(std::uint32_t code);
