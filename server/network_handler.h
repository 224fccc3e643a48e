#pragma once
// Carries every message to the service's one endpoint, "/api/apisend", as an HTTPS POST: one
// detached sender thread per attempt, one request on the wire at a time, the tracker's messages
// strictly in the order they were handed over. Replies are completed on the main thread by Pump.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/message_sink.h"
#include "server/net_msg.h"
#include "server/reply.h"

class DataHandler;
struct NetworkLink;
struct ssl_ctx_st;  // OpenSSL's SSL_CTX

class NetworkHandler : public MessageSink {
 public:
  NetworkHandler(DataHandler* app, std::string baseUrl);
  NetworkHandler(const NetworkHandler&) = delete;
  NetworkHandler& operator=(const NetworkHandler&) = delete;
  // The program never destroys its handler. Tests do: this stops the sender threads (one that is in
  // the middle of an exchange is let finish, or cut off after a moment) and deletes what is in flight.
  ~NetworkHandler();

  // Creates the HTTPS client; a failure is a FATAL log entry and leaves no client, so every attempt
  // then fails like an unreachable service.
  void Init();

  // Main thread only. Takes ownership of `message` and starts one send attempt. Ordered messages
  // get the next sequence number on their first Send and go strictly one after another.
  bool Send(NetMsg* message, bool ordered) override;

  // Main thread only, never blocks: completes finished messages (runs their callbacks), releases the
  // next ordered message, resends what a callback asked for. False when it has just put the send
  // backlog text on the status line.
  bool Pump();

  DataHandler* app;
  std::string baseUrl;
  std::vector<NetMsg*> inFlight;  // handed over, not yet completed; main thread only
  std::atomic<std::int32_t> turn{0};
  std::atomic<std::int32_t> issued{0};

 private:
  friend struct NetworkHandlerTestAccess;  // tests/support/network_handler_access.h

  // How a sender thread waits before an attempt that follows a failed one (the retry backoff).
  // Returns false when the handler is going away and the attempt must be dropped.
  using RetryWait = std::function<bool(std::chrono::milliseconds)>;
  void SetRetryWait(RetryWait wait);
  // The client's TLS context; null without a client.
  ssl_ctx_st* TlsContext() const;

  static void SendWorker(std::shared_ptr<NetworkLink> link, NetMsg* message);

  // The client, its mutex and the retry state, shared with the detached sender threads.
  std::shared_ptr<NetworkLink> link;
};
