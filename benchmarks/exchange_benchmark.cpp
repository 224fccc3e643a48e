// One exchange through the network handler (Send, its sender thread's POST over the kept-alive
// connection, the reply parsed, Pump running the callback) against a bare kept-alive HTTPS POST of
// the same record to the same loopback server, timed alternately so both see the same machine. The
// bare request goes through a client made as the handler's is (TlsClient: Nagle off, the same
// time-outs and TLS settings) and, like the handler, writes the record, parses the reply and frees
// the record each time, so the two differ only by what the handler adds: the hand-over to its
// sender thread and back to Pump. Two records, made by the program's builders: the stop record with
// a 200-point graph (JSON), the largest the tracker sends, and the info report (a form), the
// smallest; each is built before its timing starts.
//
// How this thread waits for the handler's attempt to end is chosen so that the waiting disturbs the
// exchange least:
//   spin   polls AttemptEnded (one atomic read), then pumps. Natively a sleeping thread's wake on
//          an idle core costs tens of microseconds, as much as the handler's own hand-over, and
//          would count against the handler although the program's loop never waits for a reply.
//   sleep  sleeps in WaitForAttemptEnd, then pumps. Under Wine the sockets go through the
//          wineserver, and a spinning thread takes the core it needs.
//   exchange_benchmark [rounds] [exchanges per round] [spin|sleep]     (default: 3 100 sleep)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/bench_report.h"
#include "benchmarks/sample_records.h"
#include "core/data_handler.h"
#include "transport/network_handler.h"
#include "transport/tls_client.h"
#include "wire/form_encoding.h"
#include "tests/support/https_test_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// A message as the network handler sends it: its form, or its JSON body.
struct Sample {
  FormFields fields;
  std::optional<nlohmann::json> body;
};

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "exchange_benchmark: %s\n", what);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const int exchanges = argc > 2 ? std::atoi(argv[2]) : 100;
  const std::string wait = argc > 3 ? argv[3] : "sleep";
  if (wait != "spin" && wait != "sleep") Fail("the wait is spin or sleep");
  if (!test_https::TrustTestCa()) return 1;
  test_https::HttpsTestServer server;
  DataHandler app;

  NetworkHandler handler(&app, server.BaseUrl());
  handler.Init();
  const std::unique_ptr<TlsClient> bare = TlsClient::Create(server.BaseUrl());

  // Waits until the handler's attempt has ended, the way chosen above.
  const auto waitForAttemptEnd = [&] {
    const auto giveUp = Clock::now() + std::chrono::seconds(60);
    if (wait == "sleep") return handler.WaitForAttemptEnd(giveUp);
    while (!handler.AttemptEnded()) {
      if (Clock::now() > giveUp) return false;
      std::this_thread::yield();
    }
    return true;
  };
  const auto handlerExchange = [&](Sample sample) {
    bool completed = false;
    auto message = std::make_unique<NetMsg>(std::move(sample.fields), [&](NetMsg* sent, DataHandler*) {
      if (!sent->replied) Fail("the handler's exchange got no usable reply");
      completed = true;
    });
    if (sample.body) message->body = std::make_unique<nlohmann::json>(std::move(*sample.body));
    handler.Send(std::move(message), false);
    while (!completed) {
      if (!waitForAttemptEnd()) Fail("the handler's exchange did not end");
      handler.Pump();
    }
  };
  const auto bareExchange = [&](Sample sample) {
    // Written as the network handler writes it.
    const HttpsClient::Response result =
        sample.body ? bare->Post("/api/apisend", sample.body->dump(), "application/json")
                    : bare->Post("/api/apisend", EncodeForm(sample.fields), "application/x-www-form-urlencoded");
    if (!result.received || result.status != 200) Fail("the bare request failed");
    if (nlohmann::json::parse(result.body, nullptr, false).is_discarded()) Fail("the bare reply is not JSON");
  };
  // Both connections are made (TLS handshake included) before timing starts.
  handlerExchange({bench::InfoReport(), std::nullopt});
  bareExchange({bench::InfoReport(), std::nullopt});

  const struct {
    const char* figure;
    Sample record;
  } kinds[] = {{"exchange_stop_record", {FormFields{}, bench::StopRecord(200)}},
               {"exchange_info_report", {bench::InfoReport(), std::nullopt}}};
  for (const auto& kind : kinds) {
    for (int round = 1; round <= rounds; ++round) {
      std::vector<double> handlerTimes, bareTimes;
      for (int i = 0; i < exchanges; ++i) {
        Sample record = kind.record;
        auto start = Clock::now();
        handlerExchange(std::move(record));
        handlerTimes.push_back(Microseconds(Clock::now() - start));
        record = kind.record;
        start = Clock::now();
        bareExchange(std::move(record));
        bareTimes.push_back(Microseconds(Clock::now() - start));
      }
      bench::Report(kind.figure, round, bench::Median(handlerTimes), bench::Median(bareTimes), "us");
    }
  }
  return 0;
}
