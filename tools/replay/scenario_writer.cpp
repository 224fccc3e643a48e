#include "tools/replay/scenario_writer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/number_text.h"

namespace {

enum class Kind { Byte, Text, Int32, Double };

struct Variable {
  const char* name;
  Kind kind;
};

// The fake game's names for the rows of the read table, in table order. Row 1 depends on the
// recording's alternative flag.
constexpr Variable kRows[kRecordedRows] = {
    {"isLoaded.main", Kind::Byte},          {"isPaused", Kind::Byte},
    {"isRunning", Kind::Byte},              {"trainNumRaw", Kind::Text},
    {"lineRaw", Kind::Text},                {"stationIndex", Kind::Int32},
    {"speed", Kind::Double},                {"speedLimit", Kind::Int32},
    {"stopDistance", Kind::Double},         {"powerNotch", Kind::Int32},
    {"brakeNotch", Kind::Int32},            {"bp", Kind::Double},
    {"clockTime.hour", Kind::Int32},        {"clockTime.minute", Kind::Int32},
    {"clockTime.second", Kind::Int32},      {"arrivalTime.hour", Kind::Int32},
    {"arrivalTime.minute", Kind::Int32},    {"arrivalTime.second", Kind::Int32},
    {"departureTime.hour", Kind::Int32},    {"departureTime.minute", Kind::Int32},
    {"departureTime.second", Kind::Int32},
};

// The fake game pads a text with NUL bytes to its width, so trailing NULs need not be written;
// every other byte that is not plain printable ASCII is written as \xNN.
std::string TextValue(const std::string& bytes) {
  std::size_t length = bytes.size();
  while (length > 0 && bytes[length - 1] == '\0') --length;
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

std::string Value(Kind kind, const std::string& bytes) {
  switch (kind) {
    case Kind::Byte:
      return std::to_string(static_cast<unsigned char>(bytes[0]));
    case Kind::Text:
      return TextValue(bytes);
    case Kind::Int32: {
      std::int32_t value = 0;
      std::memcpy(&value, bytes.data(), sizeof value);
      return std::to_string(value);
    }
    case Kind::Double: {
      double value = 0;
      std::memcpy(&value, bytes.data(), sizeof value);
      return ShortestText(value);
    }
  }
  return "";
}

}  // namespace

void WriteScenario(const ParsedRecording& recording, const std::string& source, std::ostream& out) {
  const char* loaded = recording.header.alternative ? "isLoaded.alternative" : "isLoaded.main";
  out << "# Written by replay --scenario from " << source << " (recorded by version "
      << recording.header.programVersion << ", game " << recording.header.gameVersion << ").\n"
      << "# Each poll's values are set at its time since the attach and held until the next poll's.\n"
      << "# Within a step the rows are written from the last the program reads to the first, so a\n"
      << "# reading that meets a step half-way sees the flags that start something still unchanged.\n";

  // What the fake game holds: all zero at its start.
  std::vector<std::string> shown;
  for (std::int32_t width : RecordedRowWidths()) shown.emplace_back(static_cast<std::size_t>(width), '\0');
  std::uint64_t lastTime = 0;
  for (const RecordedFill& fill : recording.fills) {
    lastTime = fill.millisecondsSinceAttach;
    const std::string at = "at " + std::to_string(fill.millisecondsSinceAttach) + ": ";
    if (fill.failedRow != 0) {
      out << "# " << fill.millisecondsSinceAttach << " ms: row " << fill.failedRow
          << " could not be read (the fake game cannot fail a read)\n";
    }
    for (std::size_t row = fill.rows.size(); row-- > 0;) {
      if (fill.rows[row] == shown[row]) continue;
      shown[row] = fill.rows[row];
      out << at << "set " << (row == 0 ? loaded : kRows[row].name) << ' ' << Value(kRows[row].kind, fill.rows[row])
          << '\n';
    }
  }
  // The recording ends with the game (or with the program): a poll's period after the last.
  out << "at " << lastTime + 1000 << ": exit\n";
}
