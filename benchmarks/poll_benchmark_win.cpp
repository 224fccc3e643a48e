// One poll of the game (the snapshot of its 21 variables, through the program's own process seam)
// against the least it can cost: bare ReadProcessMemory calls of the same fake game, the same 13
// calls (the rows that share a page read together) and the 21 calls of one row each that the poll
// made before, timed alternately so all see the same machine; and the calls a poll makes against
// those 21, checked to give the same bytes. Then the game's thread: the fake game times the gaps of
// its own thread ("time-gaps") while nothing reads it, while the 21 row reads and while the poll
// run at the poll's rhythm (410 ms); under Wine each call stops that thread. Then a poll with the
// game recording on (the recorder on the seam, writing into a folder under the temporary folder)
// against a plain poll: medians, and means, which carry the recorder's writes every few seconds.
//   poll_benchmark.exe [rounds] [polls per round] [seconds per gap window]   (default 3 200 10)
//   (TEST_BINARY_DIR: the Windows build folder)

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/bench_report.h"
#include "app/game_attach_status.h"
#include "core/data_handler.h"
#include "gamelink/game_snapshot.h"
#include "gamelink/recorded_game_process.h"
#include "platform/win32/game_process_win.h"
#include "tests/support/counting_process.h"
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

struct Gaps {
  long long count = -1, totalUs = 0, longestUs = 0;
};

// The fake game's thread timed for `seconds` while `poll` runs every poll period (nothing when empty).
Gaps TimeGameThread(FakeGame& game, int seconds, const std::function<bool()>& poll) {
  std::string reply;
  std::atomic<bool> done{false};
  std::thread timer([&] {
    reply = game.Command("time-gaps " + std::to_string(seconds * 1000), static_cast<unsigned>(seconds) * 1000 + 60000);
    done = true;
  });
  auto next = Clock::now();
  while (!done) {
    if (poll && !poll()) std::fprintf(stderr, "poll_benchmark: a poll failed while timing the game\n");
    next += std::chrono::milliseconds(410);
    while (!done && Clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  timer.join();
  Gaps gaps;
  if (std::sscanf(reply.c_str(), "gaps %lld total_us %lld longest_us %lld", &gaps.count, &gaps.totalUs,
                  &gaps.longestUs) != 3) {
    std::fprintf(stderr, "poll_benchmark: the game's timing answered '%s'\n", reply.c_str());
    std::exit(1);
  }
  return gaps;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const int polls = argc > 2 ? std::atoi(argv[2]) : 200;
  const int gapSeconds = argc > 3 ? std::atoi(argv[3]) : 10;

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
  const std::vector<ReadSpan> calls = ReadSpans(bare.table, link.moduleBase);
  // The 21 reads of one row each, as the poll made them before.
  const auto rowReads = [&] {
    for (const GameVarEntry& row : bare.table) {
      const auto address = static_cast<std::uintptr_t>(link.moduleBase + static_cast<std::int64_t>(row.offset));
      if (!ReadProcessMemory(handle, reinterpret_cast<LPCVOID>(address), row.destination,
                             static_cast<SIZE_T>(row.size), nullptr)) {
        return false;
      }
    }
    return true;
  };
  // The poll's own calls, bare.
  const auto spanReads = [&] {
    unsigned char page[kReadPageSize];
    for (const ReadSpan& call : calls) {
      if (!ReadProcessMemory(handle, reinterpret_cast<LPCVOID>(static_cast<std::uintptr_t>(call.address)), page,
                             call.size, nullptr)) {
        return false;
      }
    }
    return true;
  };
  const auto poll = [&] { return TakeSnapshot(link.process.get(), snapshot, link.moduleBase, link.useAlternative); };

  // The calls of one poll, and its bytes against the row reads' (the game stands still meanwhile).
  CountingProcess counted(*link.process);
  if (!TakeSnapshot(&counted, snapshot, link.moduleBase, link.useAlternative) || !rowReads()) return 1;
  GameSnapshot check = snapshot;
  BuildReadTable(check, link.useAlternative);
  for (std::size_t row = 0; row < bare.table.size(); ++row) {
    if (std::memcmp(check.table[row].destination, bare.table[row].destination,
                    static_cast<std::size_t>(bare.table[row].size)) != 0) {
      std::fprintf(stderr, "poll_benchmark: row %zu differs from its own read\n", row + 1);
      return 1;
    }
  }
  bench::Report("poll_calls_vs_row_reads", 1, counted.calls, static_cast<double>(bare.table.size()), "calls");

  for (int round = 1; round <= rounds; ++round) {
    std::vector<double> pollTimes, spanTimes, rowTimes;
    for (int i = 0; i < polls; ++i) {
      auto start = Clock::now();
      if (!poll()) return 1;
      pollTimes.push_back(Microseconds(Clock::now() - start));
      start = Clock::now();
      if (!spanReads()) return 1;
      spanTimes.push_back(Microseconds(Clock::now() - start));
      start = Clock::now();
      if (!rowReads()) return 1;
      rowTimes.push_back(Microseconds(Clock::now() - start));
    }
    bench::Report("poll_vs_its_bare_calls", round, bench::Median(pollTimes), bench::Median(spanTimes), "us");
    bench::Report("poll_vs_21_row_reads", round, bench::Median(pollTimes), bench::Median(rowTimes), "us");
  }

  // The game's thread: gaps of at least 20 us, nothing reading, then the row reads, then the poll.
  for (int round = 1; round <= rounds; ++round) {
    const Gaps idle = TimeGameThread(game, gapSeconds, nullptr);
    const Gaps before = TimeGameThread(game, gapSeconds, rowReads);
    const Gaps after = TimeGameThread(game, gapSeconds, poll);
    bench::Report("game_thread_gaps_poll_vs_21_row_reads", round, static_cast<double>(after.count),
                  static_cast<double>(before.count), "gaps");
    bench::Report("game_thread_stopped_poll_vs_21_row_reads", round, static_cast<double>(after.totalUs),
                  static_cast<double>(before.totalUs), "us");
    std::printf("note game thread over %d s, gaps of 20 us or more: nothing reading %lld (%lld us, longest %lld), "
                "21 row reads a poll %lld (%lld us, longest %lld), the poll %lld (%lld us, longest %lld)\n",
                gapSeconds, idle.count, idle.totalUs, idle.longestUs, before.count, before.totalUs, before.longestUs,
                after.count, after.totalUs, after.longestUs);
    std::fflush(stdout);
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
