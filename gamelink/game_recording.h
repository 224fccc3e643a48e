#pragma once
// A recording of a run's game readings: the bytes of the 21 rows exactly as each fill of a snapshot
// read them (kept by row, whichever calls read them), so that a player's run can be played through
// the tracker again. Encoding and decoding of the file only; docs/game-recording.md describes the
// format byte by byte.

#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::uint16_t kRecordingFormatVersion = 1;
inline constexpr int kRecordedRows = 21;

struct RecordingHeader {
  std::string programVersion;  // app_version of the program that recorded
  std::string gameVersion;     // the attached game's file version
  bool alternative = false;    // "isload_alternative" as captured at the attach
};

// One fill of a snapshot as the game answered it.
struct RecordedFill {
  std::uint64_t millisecondsSinceAttach = 0;
  int failedRow = 0;              // 1..21: that row's read failed and no row after it was read; 0: none
  std::vector<std::string> rows;  // the bytes of each row read, in table order
};

// Writes the header once, then one fill at a time. A fill stores only the rows whose bytes differ
// from the last bytes recorded for that row (all zero before the first), which keeps an hour of
// driving well under a megabyte: most polls change the speed, the distance and the clock only.
class RecordingEncoder {
 public:
  static std::string Header(const RecordingHeader& header);
  // Appends `fill` to `out`. Its rows must have the read table's widths.
  void Append(const RecordedFill& fill, std::string& out);

 private:
  std::vector<std::string> last;  // per row; filled with zeros on first use
};

struct ParsedRecording {
  RecordingHeader header;
  std::vector<RecordedFill> fills;
  // Empty when the whole file was read; otherwise what is wrong at byte `errorOffset`, and `fills`
  // holds every fill before it.
  std::string error;
  std::uint64_t errorOffset = 0;
};

// Reads a whole recording. Never throws on any content; a truncated or damaged file keeps what came
// before the damage.
ParsedRecording ParseRecording(const std::string& bytes);

// The read table's row widths and offsets for `alternative` (row 1 moves with it).
std::vector<std::int32_t> RecordedRowWidths();
std::vector<std::int32_t> RecordedRowOffsets(bool alternative);
