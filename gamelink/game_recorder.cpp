#include "gamelink/game_recorder.h"

#include <exception>

#include "core/log.h"

GameRecorder::GameRecorder(std::unique_ptr<RecordingOutput> recordingOutput, const RecordingHeader& header,
                           std::uint64_t moduleBase, Clock recordingClock)
    : output(std::move(recordingOutput)), clock(std::move(recordingClock)), widths(RecordedRowWidths()) {
  for (std::int32_t offset : RecordedRowOffsets(header.alternative)) {
    addresses.push_back(moduleBase + static_cast<std::uint64_t>(static_cast<std::int64_t>(offset)));
  }
  try {
    pending = RecordingEncoder::Header(header);
    lastFlush = clock();
  } catch (const std::exception& error) {
    Stop(error.what());
  }
}

GameRecorder::~GameRecorder() {
  // Nothing may leave a destructor: it would end the program (std::terminate).
  try {
    if (output != nullptr && !pending.empty()) Flush();
  } catch (const std::exception& error) {
    try {
      Stop(error.what());
    } catch (...) {  // no memory left even for the log entry: the recording's tail is lost
    }
  }
}

void GameRecorder::Observe(std::uint64_t address, const void* bytes, std::size_t size, bool succeeded) {
  if (output == nullptr) return;
  try {
    // Row 1 always begins a fill (TakeSnapshot reads the rows in order and stops at a failure);
    // a read the table does not expect belongs to no fill.
    if (address == addresses[0] && size == static_cast<std::size_t>(widths[0])) {
      fill = RecordedFill{};
      fill.millisecondsSinceAttach = clock();
      nextRow = 0;
    } else if (nextRow < 0 || address != addresses[nextRow] || size != static_cast<std::size_t>(widths[nextRow])) {
      return;
    }
    if (!succeeded) {
      fill.failedRow = nextRow + 1;
      EndFill();
      return;
    }
    fill.rows.emplace_back(static_cast<const char*>(bytes), size);
    if (++nextRow == kRecordedRows) EndFill();
  } catch (const std::exception& error) {
    Stop(error.what());
  }
}

void GameRecorder::EndFill() {
  nextRow = -1;
  encoder.Append(fill, pending);
  if (pending.size() >= kFlushBytes || fill.millisecondsSinceAttach - lastFlush >= kFlushMilliseconds) {
    lastFlush = fill.millisecondsSinceAttach;
    Flush();
  }
}

void GameRecorder::Flush() {
  std::string error;
  if (!output->Append(pending, error)) {
    Stop(error);
    return;
  }
  pending.clear();
}

void GameRecorder::Stop(const std::string& reason) {
  const std::string name = output != nullptr ? output->Name() : std::string();
  output.reset();
  pending.clear();
  pending.shrink_to_fit();
  WriteLog(LogError, "GameRecording: writing " + name + " failed, recording stopped: " + reason);
}
