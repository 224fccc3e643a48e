#pragma once
// A stand-in for the web service, for development and whole-system tests: HTTPS on the loopback
// (reached as https://localhost:PORT, certificate for DNS:localhost from a test CA made at run time),
// answering POST "/api/apisend" the way the program expects:
//   "keycheck"     {"status":"ok"}, or {"status":"err"} for a listed bad key
//   "new_session"  ok with a fresh session identifier in "msg"
//   "info", "stop", "end"  ok with a "msg"; "key_fail" when they carry a listed bad key
// It records every request as received (records.h), plays the faults of its plan (faults.h) and
// stops by itself after a bounded time.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/local_service/faults.h"

namespace local_service {

struct Options {
  int port = 47443;           // 0: any free port, kept for the whole run
  double maxSeconds = 0;      // required: the service stops by itself after this long
  std::set<std::string> badKeys;
  std::vector<FaultRule> faults;
  std::string recordPath;     // JSON lines; "" keeps the records in memory only
  // Called with each record as it is written (the command line prints summary lines with it).
  std::function<void(const nlohmann::json&)> onRecord;
};

class Service {
 public:
  explicit Service(Options options);
  ~Service();  // Stop("destroyed")
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Listens; false with a reason (port taken, record file not writable).
  bool Start(std::string& error);
  // Stops listening for good; later calls do nothing.
  void Stop(const std::string& reason = "stopped");
  // Blocks until the service has stopped (its time is up, or Stop was called).
  void WaitUntilStopped();

  std::string BaseUrl() const;
  // The test CA that signs the service's certificate (the client side must trust it).
  static const std::string& CaPem();
  static const std::string& CaDer();

  // Every record so far (requests and events), in the order they were written.
  std::vector<nlohmann::json> Records() const;
  // Request records only.
  std::vector<nlohmann::json> Requests() const;
  // Waits until `done` holds for the request records; false on time-out.
  bool WaitForRequests(const std::function<bool(const std::vector<nlohmann::json>&)>& done,
                       std::chrono::milliseconds timeout) const;
  // Seconds since Start.
  double Elapsed() const;

  // While it runs: one more fault (its times count from Start, as on the command line; a refuse
  // window only when it has not passed yet), and one more key it refuses from now on.
  void AddFault(const FaultRule& rule);
  void AddBadKey(const std::string& key);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace local_service
