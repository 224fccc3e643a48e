#pragma once
// What the network handler hands over for one exchange with the service, and what comes back. The
// main thread alone owns the messages and their state: it builds each request whole before handing
// it over, and applies each result in Pump. Whatever carries the requests (the program's sender
// thread, a service answered on the main thread) touches only requests and results.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "transport/https_client.h"

// One POST to the service, complete: nothing changes it once it is handed over.
struct ServiceRequest {
  std::uint64_t attempt = 0;  // the handler's number for the attempt it belongs to
  std::string path;
  std::string payload;
  std::string contentType;
};

// How the exchange of one request ended.
struct ServiceResult {
  std::uint64_t attempt = 0;
  // False when it failed without asking the service (no client, whose failure Init has logged, or
  // the carrier is going away): it says nothing about the service.
  bool asked = true;
  HttpsClient::Response response;  // what came back, or none and why
  // The body of a response with status 200 read as JSON, by the carrier (on the sender thread, so
  // that Pump does not parse); none when it is not JSON.
  std::optional<nlohmann::json> reply;

  // The result of `attempt` with what came back; reads its body.
  static ServiceResult Of(std::uint64_t attempt, HttpsClient::Response response) {
    ServiceResult result;
    result.attempt = attempt;
    result.response = std::move(response);
    if (result.response.received && result.response.status == 200) {
      nlohmann::json body = nlohmann::json::parse(result.response.body, nullptr, false);
      if (!body.is_discarded()) result.reply = std::move(body);
    }
    return result;
  }
};

class RequestCarrier {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~RequestCarrier() = default;
  // Main thread. Carries the request once `notBefore` has passed (a retry's backoff): one exchange
  // at a time, the requests that may go in the order they were handed over.
  virtual void Carry(ServiceRequest request, Clock::time_point notBefore) = 0;
  // Main thread, at the start of each Pump: the results that came back since the last call, in the
  // order their exchanges ended.
  virtual std::vector<ServiceResult> Collect() = 0;
  // Main thread: every request that waits out its backoff may go now.
  virtual void EndWaits() = 0;
  // Main thread: a result waits for the next Collect. Never blocks.
  virtual bool ResultWaiting() const = 0;
  // Main thread: sleeps until ResultWaiting() or `until`, and returns ResultWaiting().
  virtual bool WaitForResult(Clock::time_point until) = 0;
};
