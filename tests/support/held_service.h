#pragma once
// A service that the test answers by hand, put in the network handler's place of the HTTPS client:
// each request the sender thread posts waits there until the test answers it (or the client is
// stopped), so a test drives the real NetworkHandler and Pump and decides every reply and its moment.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "transport/https_client.h"
#include "tests/support/https_test_server.h"

class HeldService : public HttpsClient {
 public:
  // Sender thread.
  Response Post(const std::string& path, const std::string& body, const std::string& contentType) override;
  // Any thread: the request held now, and every later one, ends without a response.
  void Stop() override;

  // The request that waits for its answer, once one does (within `patience`); none else.
  std::optional<test_https::RecordedRequest> Holding(std::chrono::milliseconds patience);
  // Answers the request held now (none: nothing happens) with a response, or with none at all.
  void Answer(const Response& response);
  // How many requests have been answered or cut off.
  std::size_t Served();

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<test_https::RecordedRequest> held;
  std::optional<Response> answer;
  std::size_t served = 0;
  bool stopped = false;
};
