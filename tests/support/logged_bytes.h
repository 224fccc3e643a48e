#pragma once
// What error.log holds for a message that is not known until the test runs (a system error text):
// the log is a text file, so every LF byte of the message is written as CR LF.

#include <string>

inline std::string LoggedBytes(const std::string& message) {
  std::string bytes;
  for (char c : message) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return bytes;
}
