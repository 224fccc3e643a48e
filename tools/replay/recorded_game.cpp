#include "tools/replay/recorded_game.h"

#include <cstring>

RecordedGame::RecordedGame(const std::vector<RecordedFill>& recorded, bool alternative)
    : fills(recorded), widths(RecordedRowWidths()) {
  for (std::int32_t offset : RecordedRowOffsets(alternative)) {
    addresses.push_back(kModuleBase + static_cast<std::uint64_t>(static_cast<std::int64_t>(offset)));
  }
}

bool RecordedGame::Read(std::uint64_t address, void* destination, std::size_t size) {
  if (Finished() || !mismatch.empty()) return false;
  if (address != addresses[row] || size != static_cast<std::size_t>(widths[row])) {
    mismatch = "the tracker read " + std::to_string(size) + " bytes at module offset " +
               std::to_string(static_cast<std::int64_t>(address - kModuleBase)) + " where the recording has row " +
               std::to_string(row + 1);
    return false;
  }
  const RecordedFill& fill = fills[next];
  const bool failed = fill.failedRow == row + 1;
  if (!failed) std::memcpy(destination, fill.rows[row].data(), size);
  if (failed || ++row == kRecordedRows) {
    ++next;
    row = 0;
  }
  return !failed;
}

bool RecordedGame::ExitCode(std::uint32_t& code) {
  code = Finished() ? 0 : kStillActive;
  return true;
}
