/*
 * Writes and reads the recording file, with every number little-endian. The header holds the magic
 * bytes, the format version, two length-prefixed texts, a flags byte, the row count and each row's
 * offset and width. Each fill record holds a tag, a varint time, a failed-row byte, a three-byte
 * mask of changed rows and the changed rows' bytes. RecordingEncoder::Append and ParseFill each
 * keep the last bytes of every row, starting from zeros, so fills must be decoded in the order
 * they were written. Parsing stops at the first damage and keeps the fills before it.
 */
#include "gamelink/game_recording.h"

#include <cstdio>
#include <string_view>

#include "gamelink/game_snapshot.h"

namespace {

// ParseHeader compares these eight bytes as a whole; a file shorter than them is only accepted as
// a truncated recording.
constexpr char kMagic[8] = {'L', 'M', 'G', 'A', 'M', 'R', 'E', 'C'};
// Each fill record starts with this byte; ParseFill reports any other byte there as damage.
constexpr unsigned char kFillTag = 'F';
// The only defined flag bit; ParseHeader refuses a header with any other bit set.
constexpr unsigned kAlternativeFlag = 1;
// Seven bits a byte: ten bytes hold any 64-bit value; a longer count is damage.
constexpr int kMaxVarintBytes = 10;

// Only the low eight bits are kept, so the wider writers below pass shifted values and emit the
// low byte first.
void PutU8(std::string& out, unsigned value) { out.push_back(static_cast<char>(value & 0xFF)); }
void PutU16(std::string& out, unsigned value) {
  PutU8(out, value);
  PutU8(out, value >> 8);
}
void PutU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) PutU8(out, value >> (8 * i));
}
// Low seven bits first, with the high bit marking that more follows: 300 (0x12C) is written as AC
// 02.
void PutVarint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    PutU8(out, static_cast<unsigned>(value & 0x7F) | 0x80);
    value >>= 7;
  }
  PutU8(out, static_cast<unsigned>(value));
}
// Versions are short texts; a longer one is cut rather than refused.
void PutShortText(std::string& out, const std::string& text) {
  // The length must fit the single byte written before the text.
  const std::size_t length = text.size() < 255 ? text.size() : 255;
  PutU8(out, static_cast<unsigned>(length));
  out.append(text, 0, length);
}

std::string Hex(unsigned value) {
  char text[8];
  // "0x" plus two digits and the terminator fit the eight bytes.
  std::snprintf(text, sizeof text, "0x%02X", value & 0xFF);
  return text;
}

// Reads from the file's bytes; the first failure keeps its text and the offset it was found at.
class Reader {
 public:
  // Keeps a reference, so the parsed string must outlive the Reader.
  explicit Reader(const std::string& data) : bytes(data) {}

  bool AtEnd() const { return position == bytes.size(); }
  std::string_view Rest() const { return std::string_view(bytes).substr(position); }
  std::uint64_t Position() const { return position; }

  bool U8(unsigned& value) {
    if (position >= bytes.size()) return false;
    value = static_cast<unsigned char>(bytes[position++]);
    return true;
  }
  bool U16(unsigned& value) {
    unsigned low = 0, high = 0;
    if (!U8(low) || !U8(high)) return false;
    value = low | (high << 8);
    return true;
  }
  bool U32(std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      unsigned byte = 0;
      if (!U8(byte)) return false;
      value |= static_cast<std::uint32_t>(byte) << (8 * i);
    }
    return true;
  }
  bool Bytes(std::size_t count, std::string& out) {
    // Position never passes the size, so this subtraction cannot wrap, even for a huge count.
    if (bytes.size() - position < count) return false;
    out.assign(bytes, position, count);
    position += count;
    return true;
  }
  // False at the end of the file; `tooLong` when the count runs on past ten bytes.
  bool Varint(std::uint64_t& value, bool& tooLong) {
    value = 0;
    tooLong = false;
    // AC 02 decodes to 0x2C | (2 << 7) = 300. A tenth byte that still has its high bit set ends
    // the loop with tooLong.
    for (int i = 0; i < kMaxVarintBytes; ++i) {
      unsigned byte = 0;
      if (!U8(byte)) return false;
      value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) return true;
    }
    tooLong = true;
    return false;
  }

 private:
  const std::string& bytes;
  std::size_t position = 0;
};

// Records the message and the byte offset where the problem was found; the caller then stops.
void Fail(ParsedRecording& parsed, std::uint64_t offset, std::string text) {
  parsed.error = std::move(text);
  parsed.errorOffset = offset;
}

bool ParseHeader(Reader& in, ParsedRecording& parsed, std::uint64_t size) {
  const auto truncated = [&] {
    Fail(parsed, size, "the file ends inside its header (" + std::to_string(size) + " bytes)");
    return false;
  };
  const std::string expected(kMagic, sizeof kMagic);
  std::string magic;
  if (!in.Bytes(sizeof kMagic, magic)) {
    // A recording cut off within its first bytes is still recognisably one.
    if (size > 0 && expected.compare(0, size, std::string(in.Rest())) == 0) return truncated();
    Fail(parsed, 0, "not a game recording (no recording header)");
    return false;
  }
  if (magic != expected) {
    Fail(parsed, 0, "not a game recording (no recording header)");
    return false;
  }
  unsigned version = 0;
  if (!in.U16(version)) return truncated();
  // Offset 8 is the first byte after the magic, where the version begins.
  if (version != kRecordingFormatVersion) {
    Fail(parsed, 8, "format version " + std::to_string(version) + " is not known to this program");
    return false;
  }
  unsigned length = 0;
  // Each text is a length byte followed by that many bytes, read straight into the header.
  if (!in.U8(length) || !in.Bytes(length, parsed.header.programVersion)) return truncated();
  if (!in.U8(length) || !in.Bytes(length, parsed.header.gameVersion)) return truncated();
  unsigned flags = 0;
  const std::uint64_t flagsAt = in.Position();
  if (!in.U8(flags)) return truncated();
  if ((flags & ~kAlternativeFlag) != 0) {
    Fail(parsed, flagsAt, "unknown header flags " + Hex(flags));
    return false;
  }
  parsed.header.alternative = (flags & kAlternativeFlag) != 0;

  // The table the recording was made with must be the one this program reads: the replay feeds
  // the tracker by row.
  unsigned rows = 0;
  const std::uint64_t rowsAt = in.Position();
  if (!in.U8(rows)) return truncated();
  if (rows != static_cast<unsigned>(kRecordedRows)) {
    Fail(parsed, rowsAt, "the recording has " + std::to_string(rows) + " rows, this program reads " +
                             std::to_string(kRecordedRows));
    return false;
  }
  // Offsets depend on the flag just parsed, because row 1 moves with it, so the flag must be read
  // before the table.
  const std::vector<std::int32_t> offsets = RecordedRowOffsets(parsed.header.alternative);
  const std::vector<std::int32_t> widths = RecordedRowWidths();
  for (int row = 0; row < kRecordedRows; ++row) {
    const std::uint64_t rowAt = in.Position();
    std::uint32_t offset = 0;
    unsigned width = 0;
    if (!in.U32(offset) || !in.U16(width)) return truncated();
    // Casting to signed lets an offset stored as its 32-bit two's-complement form compare equal to
    // a negative table offset.
    if (static_cast<std::int32_t>(offset) != offsets[row] || static_cast<std::int32_t>(width) != widths[row]) {
      Fail(parsed, rowAt, "row " + std::to_string(row + 1) + " of the recording's read table is not this program's");
      return false;
    }
  }
  return true;
}

// One fill record; false at damage or the end of the file (with the error set).
bool ParseFill(Reader& in, ParsedRecording& parsed, std::vector<std::string>& last, std::uint64_t size) {
  const std::uint64_t start = in.Position();
  const auto truncated = [&] {
    Fail(parsed, size,
         "the file ends at byte " + std::to_string(size) + " inside the fill record that starts at byte " +
             std::to_string(start));
    return false;
  };
  unsigned tag = 0;
  // ParseRecording calls this only while bytes remain, so this read always succeeds.
  in.U8(tag);
  if (tag != kFillTag) {
    Fail(parsed, start, "damaged: expected a fill record, found byte " + Hex(tag));
    return false;
  }
  RecordedFill fill;
  bool tooLong = false;
  if (!in.Varint(fill.millisecondsSinceAttach, tooLong)) {
    if (!tooLong) return truncated();
    Fail(parsed, start + 1, "damaged: the time of the fill record that starts at byte " + std::to_string(start) +
                                " does not end");
    return false;
  }
  // Equal times pass; only a fill earlier than the one before it counts as damage.
  if (!parsed.fills.empty() && fill.millisecondsSinceAttach < parsed.fills.back().millisecondsSinceAttach) {
    Fail(parsed, start + 1, "damaged: the fill record that starts at byte " + std::to_string(start) +
                                " goes back in time");
    return false;
  }
  const std::uint64_t failedAt = in.Position();
  unsigned failed = 0;
  if (!in.U8(failed)) return truncated();
  if (failed > static_cast<unsigned>(kRecordedRows)) {
    Fail(parsed, failedAt, "damaged: failed row " + std::to_string(failed) + " does not exist");
    return false;
  }
  fill.failedRow = static_cast<int>(failed);
  // Failed row 0 means all 21 rows were read; failed row 3 means rows 1 and 2 were read.
  const int rowsRead = failed == 0 ? kRecordedRows : static_cast<int>(failed) - 1;
  const std::uint64_t maskAt = in.Position();
  std::string maskBytes;
  if (!in.Bytes(3, maskBytes)) return truncated();
  const std::uint32_t mask = static_cast<unsigned char>(maskBytes[0]) |
                             (static_cast<std::uint32_t>(static_cast<unsigned char>(maskBytes[1])) << 8) |
                             (static_cast<std::uint32_t>(static_cast<unsigned char>(maskBytes[2])) << 16);
  // Mask bits at or above rowsRead must be clear. With rowsRead 2, a mask of 0b100 shifts to 1 and
  // is refused.
  if ((mask >> rowsRead) != 0) {
    Fail(parsed, maskAt, "damaged: the fill record that starts at byte " + std::to_string(start) +
                             " changes a row it did not read");
    return false;
  }
  const std::vector<std::int32_t> widths = RecordedRowWidths();
  for (int row = 0; row < rowsRead; ++row) {
    // A row without its mask bit repeats its last bytes. A set bit replaces them, and `last`
    // carries the new bytes into later fills.
    if ((mask & (1u << row)) != 0 && !in.Bytes(static_cast<std::size_t>(widths[row]), last[row])) return truncated();
    fill.rows.push_back(last[row]);
  }
  parsed.fills.push_back(std::move(fill));
  return true;
}

// The starting state shared by the encoder and the parser; a mismatch would turn every unchanged
// row into different bytes.
std::vector<std::string> ZeroRows() {
  std::vector<std::string> rows;
  for (std::int32_t width : RecordedRowWidths()) rows.emplace_back(static_cast<std::size_t>(width), '\0');
  return rows;
}

}  // namespace

// Widths come from the table built without the alternative flag, since that flag only moves row
// 1's offset.
std::vector<std::int32_t> RecordedRowWidths() {
  GameSnapshot snapshot;
  BuildReadTable(snapshot, false);
  std::vector<std::int32_t> widths;
  for (const GameVarEntry& row : snapshot.table) widths.push_back(row.size);
  return widths;
}

std::vector<std::int32_t> RecordedRowOffsets(bool alternative) {
  GameSnapshot snapshot;
  BuildReadTable(snapshot, alternative);
  std::vector<std::int32_t> offsets;
  for (const GameVarEntry& row : snapshot.table) offsets.push_back(row.offset);
  return offsets;
}

// Writes the layout that ParseHeader checks field by field, with offsets taken for the header's
// own flag.
std::string RecordingEncoder::Header(const RecordingHeader& header) {
  std::string out(kMagic, sizeof kMagic);
  PutU16(out, kRecordingFormatVersion);
  PutShortText(out, header.programVersion);
  PutShortText(out, header.gameVersion);
  PutU8(out, header.alternative ? kAlternativeFlag : 0);
  const std::vector<std::int32_t> offsets = RecordedRowOffsets(header.alternative);
  const std::vector<std::int32_t> widths = RecordedRowWidths();
  PutU8(out, kRecordedRows);
  for (int row = 0; row < kRecordedRows; ++row) {
    PutU32(out, static_cast<std::uint32_t>(offsets[row]));
    PutU16(out, static_cast<unsigned>(widths[row]));
  }
  return out;
}

void RecordingEncoder::Append(const RecordedFill& fill, std::string& out) {
  // Filled on first use so the first fill is compared against the same zeros that ParseRecording
  // starts from.
  if (last.empty()) last = ZeroRows();
  std::uint32_t mask = 0;
  // Only rows the fill holds can set a bit, so a failed fill's mask stays below its rows read. If
  // only rows 7 and 13 change, the mask is 0x1040, written as 40 10 00.
  for (std::size_t row = 0; row < fill.rows.size() && row < last.size(); ++row) {
    if (fill.rows[row] != last[row]) mask |= 1u << row;
  }
  PutU8(out, kFillTag);
  PutVarint(out, fill.millisecondsSinceAttach);
  PutU8(out, static_cast<unsigned>(fill.failedRow));
  PutU8(out, mask);
  PutU8(out, mask >> 8);
  PutU8(out, mask >> 16);
  // Changed rows go out in row order, matching ParseFill's loop, and only they update `last`.
  for (std::size_t row = 0; row < fill.rows.size() && row < last.size(); ++row) {
    if ((mask & (1u << row)) == 0) continue;
    out += fill.rows[row];
    last[row] = fill.rows[row];
  }
}

ParsedRecording ParseRecording(const std::string& bytes) {
  ParsedRecording parsed;
  Reader in(bytes);
  // A bad header yields no fills at all.
  if (!ParseHeader(in, parsed, bytes.size())) return parsed;
  std::vector<std::string> last = ZeroRows();
  while (!in.AtEnd()) {
    if (!ParseFill(in, parsed, last, bytes.size())) break;
  }
  return parsed;
}
