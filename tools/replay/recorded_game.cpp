#include "tools/replay/recorded_game.h"

#include <cstring>

RecordedGame::RecordedGame(const std::vector<RecordedFill>& recorded, bool alternative)
    : fills(recorded), widths(RecordedRowWidths()) {
  for (std::int32_t offset : RecordedRowOffsets(alternative)) {
    addresses.push_back(kModuleBase + static_cast<std::uint64_t>(static_cast<std::int64_t>(offset)));
  }
  GameSnapshot table;
  BuildReadTable(table, alternative);
  calls = ReadSpans(table.table, kModuleBase);
}

bool RecordedGame::Read(std::uint64_t address, void* destination, std::size_t size) {
  if (Finished() || !mismatch.empty()) return false;
  const ReadSpan& expected = calls[call];
  if (address != expected.address || size != expected.size) {
    mismatch = "the tracker read " + std::to_string(size) + " bytes at module offset " +
               std::to_string(static_cast<std::int64_t>(address - kModuleBase)) + " where the recording has row " +
               std::to_string(expected.firstRow + 1) +
               (expected.endRow - expected.firstRow > 1 ? "-" + std::to_string(expected.endRow) : std::string());
    return false;
  }
  const RecordedFill& fill = fills[next];
  // A recording made by a program that read each row alone may have failed a row in the middle of
  // a call; the call fails as a whole, and the fill fails as it did then.
  const bool failed = fill.failedRow != 0 && static_cast<std::size_t>(fill.failedRow) <= expected.endRow;
  if (!failed) {
    // The bytes between the call's rows are not recorded; the tracker does not use them.
    std::memset(destination, 0, size);
    for (std::size_t row = expected.firstRow; row < expected.endRow; ++row) {
      std::memcpy(static_cast<char*>(destination) + (addresses[row] - address), fill.rows[row].data(),
                  static_cast<std::size_t>(widths[row]));
    }
  }
  if (failed || ++call == calls.size()) {
    ++next;
    call = 0;
  }
  return !failed;
}

bool RecordedGame::ExitCode(std::uint32_t& code) {
  code = Finished() ? 0 : kStillActive;
  return true;
}
