#pragma once
// Records the fills of one attach as they pass through the byte-reading seam. It sees every read,
// groups the reads into fills by the fill's calls (gamelink/game_snapshot.h: the call of row 1
// starts one, the call of row 21 or a failed call ends it), takes each row's bytes out of its call
// and keeps the encoded bytes in memory; they go to the output in pieces of several seconds,
// so a poll costs a copy of 219 bytes and never waits for the disk. The first failed write stops the
// recording for good with one log entry; the game's reads go on untouched.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gamelink/game_recording.h"
#include "gamelink/game_snapshot.h"

// Where a recording's bytes go: the file in recordings/ (gamelink/recordings_folder.h), a buffer in
// tests.
class RecordingOutput {
 public:
  virtual ~RecordingOutput() = default;
  // Appends all of `bytes`; false with the reason when they could not all be written.
  virtual bool Append(const std::string& bytes, std::string& error) = 0;
  // The file's name, for the log entry.
  virtual std::string Name() const = 0;
};

class GameRecorder {
 public:
  // Milliseconds since the attach; the program's is a steady clock started at the attach.
  using Clock = std::function<std::uint64_t()>;

  // The encoded bytes wait in memory until this much has gathered or this long has passed.
  static constexpr std::size_t kFlushBytes = 64 * 1024;
  static constexpr std::uint64_t kFlushMilliseconds = 5000;

  GameRecorder(std::unique_ptr<RecordingOutput> output, const RecordingHeader& header, std::uint64_t moduleBase,
               Clock clock);
  // Writes what is still in memory (the game ended, or the program quits).
  ~GameRecorder();
  GameRecorder(const GameRecorder&) = delete;
  GameRecorder& operator=(const GameRecorder&) = delete;

  // One read of the seam: `bytes` holds `size` bytes at `address` when `succeeded`. Never throws.
  void Observe(std::uint64_t address, const void* bytes, std::size_t size, bool succeeded);

  // A write failed: nothing more is recorded.
  bool Stopped() const { return output == nullptr; }

 private:
  void EndFill();
  void Flush();
  void Stop(const std::string& reason);

  std::unique_ptr<RecordingOutput> output;
  Clock clock;
  std::vector<std::uint64_t> addresses;  // each row's address in the game
  std::vector<std::int32_t> widths;
  std::vector<ReadSpan> calls;  // the calls of a fill, in order
  RecordingEncoder encoder;
  RecordedFill fill;
  int nextCall = -1;  // the call the current fill makes next; -1 between fills
  std::string pending;
  std::uint64_t lastFlush = 0;
};
