#pragma once
// Numbers as text, independent of the process's locale.

#include <string>

// Fixed-point with `decimals` decimals, as printf's "%.*f" writes it in the C locale.
std::string FixedText(double value, int decimals);

// The shortest text that reads back as the same double.
std::string ShortestText(double value);
