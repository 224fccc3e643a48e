#pragma once
// A carrier with no thread: the service's answers are asked for on the main thread, inside Pump,
// so that a caller answers each request in step with its own code (the replay tool, tests). As on
// the wire, one request at a time: the first handed over whose backoff has passed is on the wire
// until it is answered, and those behind it wait.

#include <functional>
#include <optional>
#include <vector>

#include "transport/https_client.h"
#include "transport/request_carrier.h"

class AnsweredInPump : public RequestCarrier {
 public:
  // The service's response to the request on the wire (or none and why, like a failed connection);
  // nullopt: no answer yet, the request stays on the wire and is asked about at the next Pump.
  using Answerer = std::function<std::optional<HttpsClient::Response>(const ServiceRequest&)>;

  explicit AnsweredInPump(Answerer answerer);

  void Carry(ServiceRequest request, Clock::time_point notBefore) override;
  // Asks the answerer about the request on the wire, then the next, until one has no answer yet.
  std::vector<ServiceResult> Collect() override;
  void EndWaits() override;
  // Answers come only inside Pump: none ever waits between two.
  bool ResultWaiting() const override { return false; }
  bool WaitForResult(Clock::time_point) override { return false; }

  // The request on the wire; null when none may go.
  const ServiceRequest* OnTheWire() const;

 private:
  struct Pending {
    ServiceRequest request;
    Clock::time_point notBefore;
  };

  Answerer answerer;
  std::vector<Pending> pending;  // handed over, not yet answered, in hand-over order
};
