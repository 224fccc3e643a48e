/*
 * Stands between the sender thread and the test, one request at a time. Post publishes its request
 * in `held` and blocks on `changed`. Holding lets the test see that request, and Answer fills
 * `answer`. Post then takes the answer, clears both slots and counts the request in `served`.
 * Every change happens under `mutex` and wakes all waiters.
 */
#include "tests/support/held_service.h"

HttpsClient::Response HeldService::Post(const std::string& path, const std::string& body,
                                        const std::string& contentType) {
  std::unique_lock hold(mutex);
  test_https::RecordedRequest request;
  request.method = "POST";
  request.path = path;
  request.headers = {{"Content-Type", contentType}};
  request.body = body;
  held = std::move(request);
  changed.notify_all();
  changed.wait(hold, [&] { return answer.has_value() || stopped; });
  Response response;
  // Stopping wins over an answer already given: the request still ends with the failure text.
  if (answer && !stopped) {
    response = std::move(*answer);
  } else {
    response.failure = "the test service stopped";
  }
  answer.reset();
  held.reset();
  ++served;
  changed.notify_all();
  return response;
}

void HeldService::Stop() {
  std::lock_guard hold(mutex);
  stopped = true;
  changed.notify_all();
}

std::optional<test_https::RecordedRequest> HeldService::Holding(std::chrono::milliseconds patience) {
  std::unique_lock hold(mutex);
  changed.wait_for(hold, patience, [&] { return held.has_value() && !answer.has_value(); });
  if (answer) return std::nullopt;
  return held;
}

void HeldService::Answer(const Response& response) {
  std::lock_guard hold(mutex);
  if (!held || answer) return;
  answer = response;
  changed.notify_all();
}

std::size_t HeldService::Served() {
  std::lock_guard hold(mutex);
  return served;
}
