// One exchange through the network handler (Send, its sender thread's POST over the kept-alive
// connection, the reply parsed, Pump running the callback) against a bare kept-alive HTTPS POST of
// the same body to the same loopback server, timed alternately so both see the same machine. The
// bare request goes through a client made as the handler's is (TlsClient: Nagle off, the same
// time-outs and TLS settings), so the two differ only by what the handler adds.
//   exchange_benchmark [rounds] [exchanges per round]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/bench_report.h"
#include "core/data_handler.h"
#include "server/network_handler.h"
#include "server/tls_client.h"
#include "tests/support/https_test_server.h"

namespace {

using Clock = std::chrono::steady_clock;

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

nlohmann::json InfoRecord() {
  return {{"type", "info"}, {"key", "0123456789abcdef0123456789abcdef"}, {"session", "session-identifier-0001"},
          {"station", 12}, {"dist", 1234.5}};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const int exchanges = argc > 2 ? std::atoi(argv[2]) : 100;
  if (!test_https::TrustTestCa()) return 1;
  test_https::HttpsTestServer server;
  DataHandler app;

  NetworkHandler handler(&app, server.BaseUrl());
  handler.Init();
  const std::unique_ptr<TlsClient> bare = TlsClient::Create(server.BaseUrl());
  const std::string body = InfoRecord().dump();

  // Both connections are made (TLS handshake included) before timing starts.
  const auto handlerExchange = [&] {
    bool completed = false;
    auto* message = new NetMsg(FormFields{}, [&](NetMsg*, DataHandler*) { completed = true; });
    message->body = std::make_unique<nlohmann::json>(InfoRecord());
    handler.Send(message, false);
    while (!completed) {
      handler.Pump();
      std::this_thread::yield();
    }
  };
  const auto bareExchange = [&] {
    const HttpsClient::Response result = bare->Post("/api/apisend", body, "application/json");
    if (!result.received || result.status != 200) {
      std::fprintf(stderr, "exchange_benchmark: the bare request failed\n");
      std::exit(1);
    }
  };
  handlerExchange();
  bareExchange();

  for (int round = 1; round <= rounds; ++round) {
    std::vector<double> handlerTimes, bareTimes;
    for (int i = 0; i < exchanges; ++i) {
      auto start = Clock::now();
      handlerExchange();
      handlerTimes.push_back(Microseconds(Clock::now() - start));
      start = Clock::now();
      bareExchange();
      bareTimes.push_back(Microseconds(Clock::now() - start));
    }
    bench::Report("exchange_vs_bare_https", round, bench::Median(handlerTimes), bench::Median(bareTimes), "us");
  }
  return 0;
}
