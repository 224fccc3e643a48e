// One poll of the game (the snapshot of its 21 variables, through the program's own process seam)
// against the least it can cost: 21 bare ReadProcessMemory calls of the same rows of the same fake
// game, timed alternately so both see the same machine.
//   poll_benchmark.exe [rounds] [polls per round]   (TEST_BINARY_DIR: the Windows build folder)

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "benchmarks/bench_report.h"
#include "app/game_attach_status.h"
#include "core/data_handler.h"
#include "gamelink/game_snapshot.h"
#include "platform/win32/game_process_win.h"
#include "tests/support/fake_game_win.h"

namespace {

using Clock = std::chrono::steady_clock;

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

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
  return 0;
}
