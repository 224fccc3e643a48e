// The network handler's memory over many exchanges: sends N messages shaped like the tracker's
// traffic (info reports, every tenth exchange an ordered stop record with a 50-point graph), each
// once the previous one has completed, to a loopback HTTPS server, and prints the resident memory
// after a warm-up of 200 exchanges and at the end (read from /proc, so natively only). Then it
// destroys the handler and the server; built with the native-asan preset, LeakSanitizer's check at
// exit reports whatever the exchanges left behind (or run it under valgrind --leak-check=full).
//   message_traffic [N [URL]]        (default 5000, to a loopback test server in this process)
// The test server keeps every request it records, which grows this process too; give the URL of
// the local service (tools/local_service, another process) to see the handler's memory alone, with
// SSL_CERT_FILE pointing at the service's test CA.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "benchmarks/sample_records.h"
#include "core/data_handler.h"
#include "transport/network_handler.h"
#include "tests/support/https_test_server.h"

namespace {

// VmRSS in KiB, or -1 where /proc is not there.
long ResidentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

std::unique_ptr<NetMsg> Info(int n, bool& completed) {
  return std::make_unique<NetMsg>(InfoFields(bench::kKey, bench::kSession, n % 20, 1500.0),
                    [&completed](NetMsg*, DataHandler*) { completed = true; });
}

std::unique_ptr<NetMsg> Stop(int n, bool& completed) {
  auto message = std::make_unique<NetMsg>(FormFields{}, [&completed](NetMsg*, DataHandler*) { completed = true; });
  nlohmann::json record = bench::StopRecord(50);
  record["station"] = n;
  message->body = std::make_unique<nlohmann::json>(std::move(record));
  return message;
}

}  // namespace

int main(int argc, char** argv) {
  const int total = argc >= 2 ? std::atoi(argv[1]) : 5000;
  if (total < 201) {
    std::fprintf(stderr, "usage: message_traffic [N above 200]\n");
    return 2;
  }
  std::unique_ptr<test_https::HttpsTestServer> server;
  std::string url = argc >= 3 ? argv[2] : "";
  if (url.empty()) {
    if (!test_https::TrustTestCa()) return 1;
    server = std::make_unique<test_https::HttpsTestServer>();
    url = server->BaseUrl();
  }
  DataHandler app;
  long warm = 0;
  {
    NetworkHandler handler(&app, url);
    handler.Init();
    for (int n = 0; n < total; ++n) {
      bool completed = false;
      const bool stop = n % 10 == 9;
      handler.Send(stop ? Stop(n, completed) : Info(n, completed), stop);
      while (!completed) {
        handler.Pump();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      if (n + 1 == 200) warm = ResidentKib();
    }
    const long end = ResidentKib();
    std::printf("exchanges %d  rss_after_200_kib %ld  rss_end_kib %ld  growth_per_exchange_bytes %.1f\n", total, warm,
                end, warm < 0 ? 0.0 : (end - warm) * 1024.0 / (total - 200));
  }
  return 0;
}
