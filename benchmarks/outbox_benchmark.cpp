// Cost of keeping one ordered message durable: its Append when it is handed over and its Remove when
// its reply completes it, each one commit with synchronous=FULL. The main thread pays both, so they
// are set against the 0.41 s between two game checks (41 loop passes of 10 ms).
//
// Runs in a folder "outbox-benchmark" under the current directory, so that it measures the disk the
// program would use when started there. Optional argument: the number of rounds (default 300).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "wire/messages.h"
#include "storage/outbox.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kPollPeriodMs = 410.0;

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The tracker's stop record, built by its own builder, with `points` graph samples.
OutboxRecord StopRecordOf(std::int64_t session, int points) {
  StopFigures figures;
  figures.session = "session-identifier-0001";
  figures.stopType = 1;
  figures.station = 12;
  figures.dist = 0.75;
  figures.maxSpeed = 96.5;
  figures.speedLimitMin = 45;
  figures.speedLimitMax = 95;
  figures.arrive = {14, 5, 9};
  figures.depart = TimeOfDay{14, 2, 10};
  for (int i = 0; i < points; ++i) figures.stopGraph.push_back({600.0 - i * 3.0, 80.0 - i * 0.4, (i % 9) - 8});
  return {0, RecordKind::Stop, {}, StopRecord("0123456789abcdef0123456789abcdef", figures), session, figures.session};
}

OutboxRecord EndRecord(std::int64_t session) {
  return {0, RecordKind::End, EndFields("0123456789abcdef", "session-identifier-0001"), std::nullopt, session,
          "session-identifier-0001"};
}

void Report(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const double median = samples[samples.size() / 2];
  std::printf("%-40s min %7.3f ms  median %7.3f ms  max %7.3f ms  median %5.2f %% / max %5.2f %% of a %.0f ms poll\n",
              what, samples.front(), median, samples.back(), 100.0 * median / kPollPeriodMs,
              100.0 * samples.back() / kPollPeriodMs, kPollPeriodMs);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const std::filesystem::path folder = std::filesystem::absolute("outbox-benchmark");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);

  int status = 0;
  {
    Outbox outbox(folder / "outbox.db");
    if (!outbox.Open()) {
      std::fprintf(stderr, "the outbox could not be opened (see error.log)\n");
      return 1;
    }
    const std::string tag(64, 'a');  // a key's tag as the outbox keeps it: 64 hex digits
    const std::int64_t session = outbox.NextSessionRef();

    struct Shape {
      const char* what;
      OutboxRecord record;
    };
    const Shape shapes[] = {
        {"Append + Remove, stop, 200-point graph", StopRecordOf(session, 200)},
        {"Append + Remove, end form", EndRecord(session)},
    };
    for (const Shape& shape : shapes) {
      std::vector<double> appendOnly, removeOnly, both;
      for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        const std::int64_t id = outbox.Append(shape.record, tag);
        const auto appended = Clock::now();
        const bool removed = outbox.Remove(id);
        const auto end = Clock::now();
        if (id == 0 || !removed) {
          std::fprintf(stderr, "the outbox failed (see error.log)\n");
          status = 1;
          break;
        }
        appendOnly.push_back(Milliseconds(appended - start));
        removeOnly.push_back(Milliseconds(end - appended));
        both.push_back(Milliseconds(end - start));
      }
      if (status != 0) break;
      std::printf("%s (%d rounds)\n", shape.what, rounds);
      Report("  Append", appendOnly);
      Report("  Remove", removeOnly);
      Report("  Append + Remove", both);
    }
  }
  std::filesystem::remove_all(folder);
  return status;
}
