// Costs of the network side against the loopback HTTPS test server: building a stop record with a
// 200-point graph, sending it ordered and unordered, and one Pump pass over 1,000 messages in flight.
// One exchange against a bare request of the same record is exchange_benchmark's figure.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "benchmarks/sample_records.h"
#include "core/data_handler.h"
#include "transport/network_handler.h"
#include "tests/support/https_test_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Stats {
  double mean = 0, median = 0, max = 0;
};

Stats Summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  Stats stats;
  for (double s : samples) stats.mean += s;
  stats.mean /= static_cast<double>(samples.size());
  stats.median = samples[samples.size() / 2];
  stats.max = samples.back();
  return stats;
}

void Print(const char* what, const Stats& stats, const char* unit = "us") {
  std::printf("%-58s mean %10.1f %s  median %10.1f %s  max %10.1f %s\n", what, stats.mean, unit, stats.median, unit,
              stats.max, unit);
}

// Pumps whenever an attempt has ended, until `done` holds.
template <class Predicate>
void PumpUntil(NetworkHandler& handler, Predicate done) {
  while (!done()) {
    handler.WaitForAttemptEnd(Clock::now() + 1ms);
    handler.Pump();
  }
}

}  // namespace

int main() {
  if (!test_https::TrustTestCa()) return 1;
  test_https::HttpsTestServer server;
  DataHandler app;

  // 1. Building the record (as the tracker does) and writing it compactly (as the sender does).
  {
    std::vector<double> build, write;
    std::size_t bytes = 0;
    for (int run = 0; run < 2000; ++run) {
      const auto start = Clock::now();
      nlohmann::json record = bench::StopRecord(200);
      const auto built = Clock::now();
      const std::string body = record.dump();
      const auto written = Clock::now();
      build.push_back(Microseconds(built - start));
      write.push_back(Microseconds(written - built));
      bytes = body.size();
    }
    std::printf("stop record with a 200-point graph: %zu bytes\n", bytes);
    Print("build the record (2000 runs)", Summarise(build));
    Print("write it compactly (2000 runs)", Summarise(write));
  }

  // 2. Sending it: Send to the end of Pump's callback, one record after another over the
  // kept-alive connection (the first exchange, with the TLS handshake, is counted apart). Ordered,
  // as the tracker sends it, its request is handed over only when Pump gives it its turn; unordered
  // shows the exchange alone.
  for (const bool ordered : {true, false}) {
    NetworkHandler handler(&app, server.BaseUrl());
    handler.Init();
    std::vector<double> exchange;
    for (int run = 0; run <= 200; ++run) {
      bool completed = false;
      auto message = std::make_unique<NetMsg>(FormFields{}, [&](NetMsg*, DataHandler*) { completed = true; });
      message->body = std::make_unique<nlohmann::json>(bench::StopRecord(200));
      const auto start = Clock::now();
      handler.Send(std::move(message), ordered);
      PumpUntil(handler, [&] { return completed; });
      const double elapsed = Microseconds(Clock::now() - start);
      if (run == 0) {
        std::printf("%-58s %10.1f us\n", ordered ? "send a stop record, ordered, first (connect + TLS handshake)"
                                                  : "send a stop record, unordered, first (connect + TLS)",
                    elapsed);
      } else {
        exchange.push_back(elapsed);
      }
    }
    Print(ordered ? "send a stop record, ordered, kept-alive (200 runs)"
                  : "send a stop record, unordered, kept-alive (200 runs)",
          Summarise(exchange));
  }

  // 3. One Pump pass over 1,000 messages in flight: the head is held by a server that does not
  // answer yet, 999 ordered messages wait behind it.
  {
    test_https::Gate headMayAnswer;
    server.SetHandler([&](const test_https::RecordedRequest&) {
      headMayAnswer.Wait(60s);
      return test_https::TestReply{};
    });
    const std::size_t before = server.RequestCount();
    NetworkHandler handler(&app, server.BaseUrl());
    handler.Init();
    for (int i = 0; i < 1000; ++i) handler.Send(std::make_unique<NetMsg>(bench::InfoReport(), nullptr), true);
    PumpUntil(handler, [&] { return server.RequestCount() > before; });
    std::vector<double> passes;
    int returnedFalse = 0;
    for (int run = 0; run < 200; ++run) {
      const auto start = Clock::now();
      returnedFalse += handler.Pump() ? 0 : 1;
      passes.push_back(Microseconds(Clock::now() - start));
      std::this_thread::sleep_for(1ms);
    }
    Print("Pump pass, 1000 in flight, 999 waiting (200 passes)", Summarise(passes));
    std::printf("  passes that reported the backlog: %d of 200\n", returnedFalse);
    headMayAnswer.Open();
    server.SetHandler(nullptr);
  }

  // 4. One Pump pass that completes 1,000 finished messages (results applied, callbacks run,
  // messages deleted).
  {
    NetworkHandler handler(&app, server.BaseUrl());
    handler.Init();
    int completed = 0;
    const std::size_t before = server.RequestCount();
    for (int i = 0; i < 1000; ++i) {
      handler.Send(std::make_unique<NetMsg>(bench::InfoReport(), [&](NetMsg*, DataHandler*) { ++completed; }), false);
    }
    while (server.RequestCount() < before + 1000) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(200ms);  // let the last result come back
    const auto start = Clock::now();
    handler.Pump();
    const double elapsed = Microseconds(Clock::now() - start);
    std::printf("%-58s %10.1f us (%d callbacks)\n", "Pump pass completing 1000 finished messages", elapsed, completed);
  }
  return 0;
}
