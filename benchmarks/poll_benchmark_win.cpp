// One poll of the game (the snapshot of its 21 variables, through the program's own process seam)
// against the least it can cost: 21 bare ReadProcessMemory calls of the same rows of the same fake
// game, timed alternately so both see the same machine. Then a poll with the game recording on (the
// recorder on the seam, writing into a folder under the temporary folder) against a plain poll:
// medians, and means, which carry the recorder's writes every few seconds.
//   poll_benchmark.exe [rounds] [polls per round]   (TEST_BINARY_DIR: the Windows build folder)

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <vector>

#include "benchmarks/bench_report.h"
#include "app/game_attach_status.h"
#include "core/data_handler.h"
#include "gamelink/game_snapshot.h"
#include "gamelink/recorded_game_process.h"
#include "platform/win32/game_process_win.h"
#include "tests/support/fake_game_win.h"

namespace {

using Clock = std::chrono::steady_clock;

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Mean(const std::vector<double>& samples) {
  return samples.empty() ? 0 : std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
}

// The attached game, still owned by the link: the recorded poll and the plain one read the same process.
class BorrowedGame : public GameProcess {
 public:
  explicit BorrowedGame(GameProcess& attached) : game(attached) {}
  bool Read(std::uint64_t address, void* destination, std::size_t size) override {
    return game.Read(address, destination, size);
  }
  bool ExitCode(std::uint32_t& code) override { return game.ExitCode(code); }

 private:
  GameProcess& game;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const int polls = argc > 2 ? std::atoi(argv[2]) : 200;

  FakeGame game(FakeGame::Build::Supported);
  if (!game.started()) {
    std::fprintf(stderr, "poll_benchmark: the fake game did not start: %s\n", game.error().c_str());
    return 1;
  }
  DataHandler app;
  GameLink link;
  if (!AttachGameAndShow(link, app)) {
    std::fprintf(stderr, "poll_benchmark: the fake game was not attached\n");
    return 1;
  }
  HANDLE handle = static_cast<platform::Win32Process*>(link.process.get())->NativeHandle();

  GameSnapshot snapshot;
  GameSnapshot bare;
  BuildReadTable(bare, link.useAlternative);
  for (int round = 1; round <= rounds; ++round) {
    std::vector<double> pollTimes, bareTimes;
    for (int i = 0; i < polls; ++i) {
      auto start = Clock::now();
      if (!TakeSnapshot(link.process.get(), snapshot, link.moduleBase, link.useAlternative)) return 1;
      pollTimes.push_back(Microseconds(Clock::now() - start));

      start = Clock::now();
      for (const GameVarEntry& row : bare.table) {
        const auto address = static_cast<std::uintptr_t>(link.moduleBase + static_cast<std::int64_t>(row.offset));
        if (!ReadProcessMemory(handle, reinterpret_cast<LPCVOID>(address), row.destination,
                               static_cast<SIZE_T>(row.size), nullptr)) {
          return 1;
        }
      }
      bareTimes.push_back(Microseconds(Clock::now() - start));
    }
    bench::Report("poll_vs_21_reads", round, bench::Median(pollTimes), bench::Median(bareTimes), "us");
  }

  // The recording's link: the same process and base, with a recorder in between.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "poll_benchmark_recordings";
  std::filesystem::remove_all(folder);
  GameLink recorded;
  recorded.process = std::make_unique<BorrowedGame>(*link.process);
  recorded.moduleBase = link.moduleBase;
  recorded.useAlternative = link.useAlternative;
  std::string error;
  std::unique_ptr<RecordingOutput> output = RecordingsFolder(folder).Start(LocalDateTime{2026, 1, 1, 0, 0, 0}, error);
  if (output == nullptr) {
    std::fprintf(stderr, "poll_benchmark: no recording: %s\n", error.c_str());
    return 1;
  }
  // The recorder's clock runs a poll period (410 ms) a fill, as in the program, so its writes come
  // as often per poll as they do there; the polls themselves follow each other at once.
  std::uint64_t fills = 0;
  auto recorder = std::make_unique<GameRecorder>(
      std::move(output), RecordingHeader{app.app_version, app.supported_game_version, recorded.useAlternative},
      recorded.moduleBase, [&fills] { return 410 * fills++; });
  recorded.process = std::make_unique<RecordedGameProcess>(std::move(recorded.process), std::move(recorder));
  for (int round = 1; round <= rounds; ++round) {
    std::vector<double> recordedTimes, plainTimes;
    for (int i = 0; i < polls; ++i) {
      auto start = Clock::now();
      if (!TakeSnapshot(recorded.process.get(), snapshot, recorded.moduleBase, recorded.useAlternative)) return 1;
      recordedTimes.push_back(Microseconds(Clock::now() - start));
      start = Clock::now();
      if (!TakeSnapshot(link.process.get(), snapshot, link.moduleBase, link.useAlternative)) return 1;
      plainTimes.push_back(Microseconds(Clock::now() - start));
    }
    bench::Report("recorded_poll_vs_poll", round, bench::Median(recordedTimes), bench::Median(plainTimes), "us");
    bench::Report("recorded_poll_vs_poll_mean", round, Mean(recordedTimes), Mean(plainTimes), "us");
  }
  recorded.process.reset();
  std::filesystem::remove_all(folder);
  return 0;
}
