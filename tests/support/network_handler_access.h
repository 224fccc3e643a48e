#pragma once
// What tests may reach inside a NetworkHandler: the wait before a retry, so that the retry backoff
// is seen and checked without waiting for real, and the client's TLS context.

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "server/network_handler.h"

struct NetworkHandlerTestAccess {
  // `wait` runs on the sender threads; returning false drops the attempt.
  static void SetRetryWait(NetworkHandler& handler, std::function<bool(std::chrono::milliseconds)> wait) {
    handler.SetRetryWait(std::move(wait));
  }
  static ssl_ctx_st* TlsContext(const NetworkHandler& handler) { return handler.TlsContext(); }
};

// Records every retry wait a handler asks for and returns at once. Must outlive the handler.
class RecordedRetryWaits {
 public:
  void Install(NetworkHandler& handler) {
    NetworkHandlerTestAccess::SetRetryWait(handler, [this](std::chrono::milliseconds duration) {
      std::lock_guard hold(mutex);
      waits.push_back(duration);
      return true;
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
