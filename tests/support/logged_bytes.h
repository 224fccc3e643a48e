#pragma once
// What error.log holds: for a message that is not known until the test runs (a system error text),
// and the head of an entry written at the time the tests' log hooks give.

#include <string>

// The log is a text file, so every LF byte of the message is written as CR LF.
inline std::string LoggedBytes(const std::string& message) {
  std::string bytes;
  for (char c : message) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return bytes;
}

// The head of an ERROR entry written at LocalTime{1, 2, 3, 4, 5}, the time the tests' log hooks give:
// 1月2日 (the marks in Shift_JIS, as error.log is written) 3:4.5.
inline constexpr char kErrorHeadAtTestTime[] = "1\x8C\x8E" "2\x93\xFA 3:4.5 [ERROR] ";
