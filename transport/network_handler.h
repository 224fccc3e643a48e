#pragma once
// Carries every message to the service's one endpoint, "/api/apisend", as an HTTPS POST: one
// long-lived sender thread, one request on the wire at a time, the tracker's messages strictly in
// the order they were handed over. Replies are completed on the main thread by Pump.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "transport/https_client.h"
#include "transport/message_sink.h"
#include "transport/net_msg.h"

class DataHandler;
struct NetworkLink;

class NetworkHandler : public MessageSink {
 public:
  // What a test may put in place of the real thing; each one left empty is the real thing.
  struct Seams {
    // Makes the HTTPS client for the base URL (TlsClient::Create); throws with the reason when it
    // cannot.
    std::function<std::unique_ptr<HttpsClient>(const std::string& baseUrl)> makeClient;
    // Maps the backoff the handler chose for a retry to the wait it really keeps (tests record the
    // choice and wait less). Runs on the main thread.
    std::function<std::chrono::milliseconds(std::chrono::milliseconds)> retryDelay;
    // Starts the sender thread running its argument; throws std::system_error when it cannot.
    std::function<std::thread(std::function<void()>)> threadStart;
  };

  NetworkHandler(DataHandler* app, std::string baseUrl, Seams seams = {});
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
  // thread. With `takeNextPlace` it gets the next sequence number (a retry keeps its own), and the
  // numbered messages go strictly one after another.
  bool Send(NetMsg* message, bool takeNextPlace) override;

  // Main thread only, never blocks: completes finished messages (runs their callbacks, each at most
  // once per pass), releases the next ordered message, resends what a callback asked for. False
  // when it has just put the send backlog text on the status line.
  bool Pump();

  // Any thread: the service counts as unreachable from the second failed attempt in a row (the
  // moment error.log explains the streak) until an attempt gets a usable reply.
  bool ServiceUnreachable() const;
  // Main thread only: the ordered messages handed over and not yet completed.
  int OrderedWaiting() const;
  // Main thread only: every retry that waits out its backoff may go now.
  void EndRetryWaits();
  // For a caller with nothing else to do until a reply, such as a benchmark or a test (the
  // program's loop pumps on its own rhythm). Main thread only.
  // An attempt has ended since the last Pump began, so that the next Pump completes its message
  // (or sends it again, as its callback decides). Never blocks.
  bool AttemptEnded() const;
  // Sleeps until AttemptEnded() or until `until`, and returns AttemptEnded().
  bool WaitForAttemptEnd(std::chrono::steady_clock::time_point until);

  DataHandler* app;
  std::string baseUrl;
  std::vector<NetMsg*> inFlight;  // handed over, not yet completed; main thread only
  std::atomic<std::int32_t> turn{0};
  std::atomic<std::int32_t> issued{0};

 private:
  // Takes back the attempt of a message that is dropped before it was sent. The caller holds the
  // message's lock: the sender thread never takes a message it cannot lock.
  void Withdraw(const NetMsg& message);

  // Starts the sender thread when an attempt is due and there is none yet. When it cannot start,
  // each due attempt fails at once, like an unreachable service.
  void StartSenderWhenDue();

  Seams seams;
  // The client, its mutex, the sender thread and its work, shared with the sender thread.
  std::shared_ptr<NetworkLink> link;
  // How many attempts had ended when the last Pump began.
  std::uint64_t attemptsPumped = 0;
};
