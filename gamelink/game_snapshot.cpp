/*
 * Describes the game values a snapshot reads as a table of rows, each holding a signed offset from
 * the main module's base, a width and a pointer to a GameSnapshot field. BuildReadTable fills that
 * table inside the snapshot it is given, so the table's pointers only make sense with that
 * snapshot. ReadSpanAt merges consecutive rows that lie within one page into one read. ReadSpans
 * lists those reads in the order TakeSnapshot makes them, which is how the recorder matches reads
 * to rows. TakeSnapshot reads span by span, stops at the first failure and then derives the line
 * id, the train number and the mascon.
 */
#include "gamelink/game_snapshot.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "core/number_text.h"

namespace {

template <class T>
GameVarEntry Row(std::int32_t offset, T& field, std::int32_t size = sizeof(T)) {
  return GameVarEntry{size, &field, offset};
}

template <std::size_t N>
std::string UpToNul(const std::array<char, N>& raw) {
  std::size_t length = 0;
  while (length < N && raw[length] != '\0') ++length;
  return std::string(raw.data(), length);
}

const char* Flag(std::uint8_t value) { return value != 0 ? "true" : "false"; }

// The offset is added to the base as a signed value.
std::uint64_t RowAddress(const GameVarEntry& row, std::uint64_t moduleBase) {
  // The offset is widened as a signed value, so a negative offset lowers the address through
  // unsigned wraparound.
  return moduleBase + static_cast<std::uint64_t>(static_cast<std::int64_t>(row.offset));
}

}  // namespace

void BuildReadTable(GameSnapshot& s, bool alternative) {
  // The game keeps its clock and the arrival time as second, minute, hour at rising addresses and the
  // departure time as hour, minute, second; the fields are always hour, minute, second.
  s.table = {
      Row(alternative ? kLoadedFlagAlternativeOffset : kLoadedFlagOffset, s.isLoaded),
      Row(0x146CD30, s.isPaused),
      Row(0x13FEEE7, s.isRunning),
      Row(0xE49D48, s.trainNumRaw),
      Row(0x16DEBFA, s.lineRaw),
      Row(0x104F9C4, s.stationIndex),
      Row(0x143B9A8, s.speed),
      Row(0x1466C94, s.speedLimit),
      Row(0x16B4128, s.stopDistance),
      Row(0x1745EA0, s.powerNotch),
      Row(0x1745EA4, s.brakeNotch),
      Row(0x16B23C0, s.bp),
      Row(0x16D9B4C, s.clockTime[0]),
      Row(0x16D9B48, s.clockTime[1]),
      Row(0x16D9B44, s.clockTime[2]),
      Row(0x16D9B74, s.arrivalTime[0]),
      Row(0x16D9B70, s.arrivalTime[1]),
      Row(0x16D9B6C, s.arrivalTime[2]),
      Row(0x1439690, s.departureTime[0]),
      Row(0x1439694, s.departureTime[1]),
      Row(0x1439698, s.departureTime[2]),
  };
}

// Grows a span from firstRow over the rows that follow while each lies wholly inside the page
// holding firstRow's start. Rows at module offsets 0x100 and 0x0F8, each 4 bytes wide and in one
// page, give a span from 0x0F8 of 12 bytes, gap included.
ReadSpan ReadSpanAt(const std::vector<GameVarEntry>& table, std::size_t firstRow, std::uint64_t moduleBase) {
  const auto rowEnd = [&](std::size_t row) {
    return RowAddress(table[row], moduleBase) + static_cast<std::uint64_t>(table[row].size);
  };
  std::uint64_t start = RowAddress(table[firstRow], moduleBase);
  std::uint64_t end = rowEnd(firstRow);
  // Rounds the start down to a multiple of kReadPageSize.
  const std::uint64_t pageStart = start / kReadPageSize * kReadPageSize;
  const std::uint64_t pageEnd = pageStart + kReadPageSize;
  std::size_t next = firstRow + 1;
  // A row that crosses into the next page is read alone.
  if (end <= pageEnd) {
    // A row with offset 0 ends the span; ReadSpans and TakeSnapshot both skip such rows.
    for (; next < table.size() && table[next].offset != 0; ++next) {
      const std::uint64_t address = RowAddress(table[next], moduleBase);
      if (address < pageStart || rowEnd(next) > pageEnd) break;
      start = std::min(start, address);
      end = std::max(end, rowEnd(next));
    }
  }
  // endRow is exclusive and becomes where the next span starts.
  return ReadSpan{firstRow, next, start, static_cast<std::size_t>(end - start)};
}

// Walks the table exactly as TakeSnapshot does, so the recorder's list of reads matches the reads
// actually made.
std::vector<ReadSpan> ReadSpans(const std::vector<GameVarEntry>& table, std::uint64_t moduleBase) {
  std::vector<ReadSpan> spans;
  for (std::size_t row = 0; row < table.size();) {
    if (table[row].offset == 0) {
      ++row;
      continue;
    }
    spans.push_back(ReadSpanAt(table, row, moduleBase));
    row = spans.back().endRow;
  }
  return spans;
}

bool TakeSnapshot(ProcessMemory* process, GameSnapshot& snapshot, std::uint64_t moduleBase, bool alternative) {
  // The table is rebuilt before the early return so its pointers always point into this snapshot.
  BuildReadTable(snapshot, alternative);
  if (process == nullptr || moduleBase == 0) return false;
  const std::vector<GameVarEntry>& table = snapshot.table;
  for (std::size_t row = 0; row < table.size();) {
    if (table[row].offset == 0) {
      ++row;
      continue;
    }
    const ReadSpan span = ReadSpanAt(table, row, moduleBase);
    if (span.endRow - span.firstRow == 1) {
      // A row alone is read straight into its field, as it always was.
      if (!process->Read(span.address, table[row].destination, span.size)) return false;
    } else {
      // Several rows go through a page of scratch first: a failed read leaves all of them as they were.
      std::array<unsigned char, kReadPageSize> page;
      // A span of several rows only forms when they all lie within one page, so its size fits the
      // scratch buffer.
      if (!process->Read(span.address, page.data(), span.size)) return false;
      for (std::size_t r = span.firstRow; r < span.endRow; ++r) {
        // Each row is copied from its own distance past the span's start.
        std::memcpy(table[r].destination, page.data() + (RowAddress(table[r], moduleBase) - span.address),
                    static_cast<std::size_t>(table[r].size));
      }
    }
    row = span.endRow;
  }
  // Both conversions append, so the previous poll's texts must go first.
  snapshot.lineId.clear();
  snapshot.trainNum.clear();
  convertLineID(snapshot.lineRaw, snapshot.lineId);
  convertTrainNum(snapshot.trainNumRaw, snapshot.trainNum);
  // A brake notch wins over a power notch: brake 3 gives -3, power 2 with brake 0 gives 2, and
  // both 0 give 0.
  if (snapshot.brakeNotch > 0) {
    snapshot.mascon = -snapshot.brakeNotch;
  } else {
    snapshot.mascon = snapshot.powerNotch > 0 ? snapshot.powerNotch : 0;
  }
  return true;
}

// Keeps the text between the first separator and the next one, or up to the first NUL: "ab/CD_ef"
// gives "CD". With no separator at all the result stays empty.
bool convertLineID(const std::array<char, 128>& lineRaw, std::string& out) {
  try {
    bool inside = false;
    for (char byte : lineRaw) {
      if (byte == '\0') break;
      if (byte == '/' || byte == '\\' || byte == '_') {
        if (inside) break;
        inside = true;
      } else if (inside) {
        out.push_back(byte);
      }
    }
    return true;
  } catch (const std::exception&) {
    return false;  // memory exhausted: the text built so far stays
  }
}

// Keeps every byte before the first '_', or all 12 when none appears: "123M_" gives "123M".
bool convertTrainNum(const std::array<char, 12>& trainNumRaw, std::string& out) {
  try {
    for (char byte : trainNumRaw) {
      if (byte == '_') break;
      out.push_back(byte);  // NUL bytes are part of the number
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The raw texts are shown cut at their first NUL, unlike the train number that TakeSnapshot
// derives.
std::vector<std::string> DumpLines(const GameSnapshot& s) {
  return {
      std::string("load: ") + Flag(s.isLoaded) + ", pause: " + Flag(s.isPaused) + ", run: " + Flag(s.isRunning),
      "s: " + std::to_string(s.stationIndex) + " (" + FixedText(s.stopDistance, 1) + ", " + FixedText(s.speed, 2) + ", " +
          std::to_string(s.speedLimit) + ")",
      "tn: " + UpToNul(s.trainNumRaw),
      "tl: " + UpToNul(s.lineRaw),
      "bp: " + ShortestText(s.bp),
  };
}
