#pragma once
// The program's carrier of requests: one long-lived thread that posts them through the HTTPS
// client, one on the wire at a time, and hands each result back to the main thread. The thread
// touches only the requests, the results and the client.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "transport/https_client.h"
#include "transport/request_carrier.h"

class SenderThread : public RequestCarrier {
 public:
  // Starts a thread running its argument; throws std::system_error when it cannot.
  using ThreadStart = std::function<std::thread(std::function<void()>)>;

  // The thread starts when the first request may go; `threadStart` empty: std::thread.
  explicit SenderThread(ThreadStart threadStart = {});
  SenderThread(const SenderThread&) = delete;
  SenderThread& operator=(const SenderThread&) = delete;
  // Stops the thread: an exchange under way is let finish, or its connection cut after a moment.
  // Requests not yet sent are forgotten.
  ~SenderThread() override;

  // Main thread: the client every later exchange goes through. Null: each fails without asking.
  void UseClient(std::unique_ptr<HttpsClient> client);

  void Carry(ServiceRequest request, Clock::time_point notBefore) override;
  // Also starts the thread when a request waiting out its backoff may now go.
  std::vector<ServiceResult> Collect() override;
  void EndWaits() override;
  bool ResultWaiting() const override;
  bool WaitForResult(Clock::time_point until) override;

 private:
  struct Pending {
    ServiceRequest request;
    Clock::time_point notBefore;
  };

  // Starts the thread when a request may go and there is none yet. When it cannot start, each
  // request that may go fails at once, like an unreachable service; its result waits for the next
  // Collect.
  void StartWhenDue();
  // The thread: takes the first request that may go, exchanges it, hands back the result; sleeps
  // until there is work or a backoff ends. Ends when the carrier goes.
  void Run();
  ServiceResult Exchange(const ServiceRequest& request);
  bool Stopping() const;

  ThreadStart threadStart;

  std::mutex clientMutex;               // held for a whole exchange: one request on the wire
  std::unique_ptr<HttpsClient> client;  // replaced only by UseClient, under clientMutex

  // Guards what follows. Never held during an exchange.
  mutable std::mutex stateMutex;
  std::condition_variable workCame;    // the thread's wake: a request, an ended wait, the stop
  std::condition_variable resultCame;  // the main thread's wake in WaitForResult
  bool stopping = false;
  std::deque<Pending> pending;         // handed over, not yet taken, in hand-over order
  std::vector<ServiceResult> results;  // ended, not yet collected, in the order they ended

  // Not joinable until it has started. Only the main thread starts and joins it.
  std::thread thread;
};
