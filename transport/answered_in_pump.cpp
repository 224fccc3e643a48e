/*
 * Carries requests without a thread: Carry queues each one with its earliest time, OnTheWire picks
 * the first one due, and Collect asks the answerer about it inside Pump, one at a time, until one
 * has no answer yet.
 */
#include "transport/answered_in_pump.h"

#include <algorithm>

AnsweredInPump::AnsweredInPump(Answerer answer) : answerer(std::move(answer)) {}

void AnsweredInPump::Carry(ServiceRequest request, Clock::time_point notBefore) {
  pending.push_back({std::move(request), notBefore});
}

const ServiceRequest* AnsweredInPump::OnTheWire() const {
  const Clock::time_point now = Clock::now();
  const auto first =
      std::find_if(pending.begin(), pending.end(), [&](const Pending& entry) { return entry.notBefore <= now; });
  return first == pending.end() ? nullptr : &first->request;
}

std::vector<ServiceResult> AnsweredInPump::Collect() {
  std::vector<ServiceResult> results;
  while (const ServiceRequest* request = OnTheWire()) {
    std::optional<HttpsClient::Response> response = answerer(*request);
    // With no answer yet, the request stays first on the wire, and those behind it are not asked
    // in this Collect, even when due.
    if (!response) break;
    results.push_back(ServiceResult::Of(request->attempt, std::move(*response)));
    const std::uint64_t answered = request->attempt;
    std::erase_if(pending, [&](const Pending& entry) { return entry.request.attempt == answered; });
  }
  return results;
}

void AnsweredInPump::EndWaits() {
  const Clock::time_point now = Clock::now();
  for (Pending& entry : pending) entry.notBefore = std::min(entry.notBefore, now);
}
