#pragma once
// Carries every message to the service's one endpoint, "/api/apisend", as an HTTPS POST: one
// long-lived sender thread, one request on the wire at a time, the tracker's messages strictly in
// the order they were handed over. Replies are completed on the main thread by Pump.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
  // The program never destroys its handler: the sender thread ends with the process. Tests do: this
  // stops the sender thread (an exchange under way is let finish, or cut off after a moment) and
  // deletes what is in flight.
  ~NetworkHandler();

  // Creates the HTTPS client; a failure is a FATAL log entry and leaves no client, so every attempt
  // then fails like an unreachable service.
  void Init();

  // Main thread only. Takes ownership of `message` and hands one send attempt of it to the sender
  // thread. Ordered messages get the next sequence number on their first Send and go strictly one
  // after another.
  bool Send(NetMsg* message, bool ordered) override;

  // Main thread only, never blocks: completes finished messages (runs their callbacks, each at most
  // once per pass), releases the next ordered message, resends what a callback asked for. False
  // when it has just put the send backlog text on the status line.
  bool Pump();

  // Any thread: the service counts as unreachable from the second failed attempt in a row (the
  // moment error.log explains the streak) until an attempt gets a usable reply.
  bool ServiceUnreachable() const;
  // Main thread only: the ordered messages handed over and not yet completed.
  int OrderedWaiting() const;

  DataHandler* app;
  std::string baseUrl;
  std::vector<NetMsg*> inFlight;  // handed over, not yet completed; main thread only
  std::atomic<std::int32_t> turn{0};
  std::atomic<std::int32_t> issued{0};

 private:
  friend struct NetworkHandlerTestAccess;  // tests/support/network_handler_access.h

  // Seams for tests. RetryDelay maps the backoff the handler chose for a retry to the wait it
  // really keeps (tests record the choice and wait less). ThreadStart starts the sender thread and
  // throws std::system_error when it cannot.
  using RetryDelay = std::function<std::chrono::milliseconds(std::chrono::milliseconds)>;
  using ThreadStart = std::function<std::thread(std::function<void()>)>;
  void SetRetryDelay(RetryDelay delay);
  void SetThreadStart(ThreadStart start);
  // Every retry that waits out its backoff may go now.
  void EndRetryWaits();
  // The client's TLS context; null without a client.
  ssl_ctx_st* TlsContext() const;

  // Takes back the attempt of a message that is dropped before it was sent. The caller holds the
  // message's lock: the sender thread never takes a message it cannot lock.
  void Withdraw(const NetMsg& message);

  // Starts the sender thread when an attempt is due and there is none yet. When it cannot start,
  // each due attempt fails at once, like an unreachable service.
  void StartSenderWhenDue();

  // The client, its mutex, the sender thread and its work, shared with the sender thread.
  std::shared_ptr<NetworkLink> link;
};
