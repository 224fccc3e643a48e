#pragma once
// A game that answers the tracker's reads from a recording: each fill of the recording, in order,
// answers one fill of a snapshot, call by call (a call reads the rows of one page together,
// gamelink/game_snapshot.h), and a recorded failure fails the call that reads its row. Once every
// fill has been used the game has ended and every read fails.

#include <cstdint>
#include <string>
#include <vector>

#include "gamelink/game_recording.h"
#include "gamelink/game_snapshot.h"
#include "platform/game_process.h"

class RecordedGame : public GameProcess {
 public:
  // Where the replay puts the game's main module; any base will do.
  static constexpr std::uint64_t kModuleBase = 0x140000000;

  RecordedGame(const std::vector<RecordedFill>& fills, bool alternative);

  bool Read(std::uint64_t address, void* destination, std::size_t size) override;
  bool ExitCode(std::uint32_t& code) override;

  bool Finished() const { return next >= fills.size(); }
  // Non-empty once the tracker read something the recording does not hold (another read table).
  const std::string& Mismatch() const { return mismatch; }

 private:
  const std::vector<RecordedFill>& fills;
  std::vector<std::uint64_t> addresses;
  std::vector<std::int32_t> widths;
  std::vector<ReadSpan> calls;  // the calls of a snapshot's fill, in order
  std::size_t next = 0;         // the fill that answers the next read
  std::size_t call = 0;         // its call
  std::string mismatch;
};
