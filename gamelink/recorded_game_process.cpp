/*
 * Wraps an attached game so every memory read is also shown to a recorder, and swaps that wrapper
 * into a GameLink in place of the bare process. StartGameRecording reads the link's module base
 * and alternative flag into the recorder, so those must be set before it runs.
 */
#include "gamelink/recorded_game_process.h"

#include <chrono>

#include "core/log.h"

RecordedGameProcess::RecordedGameProcess(std::unique_ptr<GameProcess> attached, std::unique_ptr<GameRecorder> gameRecorder)
    : game(std::move(attached)), recorder(std::move(gameRecorder)) {}

bool RecordedGameProcess::Read(std::uint64_t address, void* destination, std::size_t size) {
  const bool succeeded = game->Read(address, destination, size);
  // The recorder runs after the read, with the success flag, so it sees exactly what the caller
  // got, failed reads included.
  recorder->Observe(address, destination, size, succeeded);
  return succeeded;
}

bool RecordedGameProcess::ExitCode(std::uint32_t& code) { return game->ExitCode(code); }

void StartGameRecording(GameLink& link, const RecordingsFolder& folder, const LocalDateTime& started,
                        const std::string& programVersion, const std::string& gameVersion) {
  if (link.process == nullptr) return;
  std::string error;
  std::unique_ptr<RecordingOutput> output = folder.Start(started, error);
  if (output == nullptr) {
    WriteLog(LogError, "GameRecording: " + error);
    return;
  }
  // Recording times are milliseconds since this call on the steady clock, so changes to the wall
  // clock do not move them.
  const auto attached = std::chrono::steady_clock::now();
  auto clock = [attached] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - attached).count());
  };
  RecordingHeader header{programVersion, gameVersion, link.useAlternative};
  auto recorder = std::make_unique<GameRecorder>(std::move(output), header, link.moduleBase, clock);
  // The bare process moves into the wrapper; on each early return above the link keeps its bare
  // process.
  link.process = std::make_unique<RecordedGameProcess>(std::move(link.process), std::move(recorder));
}
