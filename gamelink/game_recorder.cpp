#include "gamelink/game_recorder.h"

#include <exception>

#include "core/log.h"

GameRecorder::GameRecorder(std::unique_ptr<RecordingOutput> recordingOutput, const RecordingHeader& header,
                           std::uint64_t moduleBase, Clock recordingClock)
    : output(std::move(recordingOutput)), clock(std::move(recordingClock)), widths(RecordedRowWidths()) {
  for (std::int32_t offset : RecordedRowOffsets(header.alternative)) {
    addresses.push_back(moduleBase + static_cast<std::uint64_t>(static_cast<std::int64_t>(offset)));
  }
  GameSnapshot table;
  BuildReadTable(table, header.alternative);
  calls = ReadSpans(table.table, moduleBase);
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
    // The call of row 1 always begins a fill (TakeSnapshot makes its calls in order and stops at a
    // failure); a read the fill does not make belongs to no fill.
    const auto isCall = [&](int call) { return address == calls[call].address && size == calls[call].size; };
    if (isCall(0)) {
      fill = RecordedFill{};
      fill.millisecondsSinceAttach = clock();
      nextCall = 0;
    } else if (nextCall < 0 || !isCall(nextCall)) {
      return;
    }
    const ReadSpan& call = calls[nextCall];
    if (!succeeded) {
      // The recording knows rows only: the call's first row failed, and no row after it was read.
      fill.failedRow = static_cast<int>(call.firstRow) + 1;
      EndFill();
      return;
    }
    for (std::size_t row = call.firstRow; row < call.endRow; ++row) {
      fill.rows.emplace_back(static_cast<const char*>(bytes) + (addresses[row] - address),
                             static_cast<std::size_t>(widths[row]));
    }
    if (++nextCall == static_cast<int>(calls.size())) EndFill();
  } catch (const std::exception& error) {
    Stop(error.what());
  }
}

void GameRecorder::EndFill() {
  nextCall = -1;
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
