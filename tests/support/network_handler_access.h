#pragma once
// What tests may reach inside a NetworkHandler: the wait before a retry, so that the retry backoff
// is seen and checked without waiting for real; the start of its sender thread, so that a start
// that fails can be played; and the client's TLS context.

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "server/network_handler.h"

struct NetworkHandlerTestAccess {
  // `delay` runs on the main thread when a retry is handed over: it receives the backoff the handler
  // chose and returns the wait to keep instead.
  static void SetRetryDelay(NetworkHandler& handler,
                            std::function<std::chrono::milliseconds(std::chrono::milliseconds)> delay) {
    handler.SetRetryDelay(std::move(delay));
  }
  // Retries waiting out their backoff may go at once.
  static void EndRetryWaits(NetworkHandler& handler) { handler.EndRetryWaits(); }
  // `start` starts the sender thread running its argument, or throws std::system_error.
  static void SetThreadStart(NetworkHandler& handler, std::function<std::thread(std::function<void()>)> start) {
    handler.SetThreadStart(std::move(start));
  }
  static ssl_ctx_st* TlsContext(const NetworkHandler& handler) { return handler.TlsContext(); }
};

// Records every retry backoff a handler chooses, and lets the retry go at once. Must outlive the
// handler.
class RecordedRetryWaits {
 public:
  void Install(NetworkHandler& handler) {
    NetworkHandlerTestAccess::SetRetryDelay(handler, [this](std::chrono::milliseconds duration) {
      std::lock_guard hold(mutex);
      waits.push_back(duration);
      return std::chrono::milliseconds(0);
    });
  }
  std::vector<std::chrono::milliseconds> Waits() const {
    std::lock_guard hold(mutex);
    return waits;
  }

 private:
  mutable std::mutex mutex;
  std::vector<std::chrono::milliseconds> waits;
};
