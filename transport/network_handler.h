#pragma once
// Carries every message to the service's one endpoint, "/api/apisend", as an HTTPS POST: one
// request on the wire at a time, the tracker's messages strictly in the order they were handed
// over. The main thread alone owns the messages and their state: each attempt goes to the carrier
// (the program's sender thread) as a finished request, and its result comes back to Pump, which
// completes the message on the main thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "transport/failure_streak.h"
#include "transport/https_client.h"
#include "transport/message_sink.h"
#include "transport/net_msg.h"
#include "transport/request_carrier.h"

class DataHandler;
class SenderThread;

class NetworkHandler : public MessageSink {
 public:
  using Clock = std::chrono::steady_clock;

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

  // Carries its exchanges on a sender thread of its own, through the client Init makes.
  NetworkHandler(DataHandler* app, std::string baseUrl, Seams seams = {});
  // Carries its exchanges through `carrier` instead (a service answered on the main thread: the
  // replay tool, tests); Init then makes no client, and `seams` is used for its retry waits only.
  NetworkHandler(DataHandler* app, std::string baseUrl, std::unique_ptr<RequestCarrier> carrier, Seams seams = {});
  NetworkHandler(const NetworkHandler&) = delete;
  NetworkHandler& operator=(const NetworkHandler&) = delete;
  // The program never destroys its handler: the sender thread ends with the process. Tests do: this
  // stops the sender thread (an exchange under way is let finish, or cut off after a moment) and
  // deletes what is in flight.
  ~NetworkHandler() override;

  // Creates the HTTPS client; a failure is a FATAL log entry and leaves no client, so every attempt
  // then fails like an unreachable service.
  void Init();

  // Main thread only. Takes the message and hands over one attempt of it: an unordered message goes
  // at once, an ordered one when Pump gives it its turn. With `takeNextPlace` it gets the next
  // sequence number (a retry keeps its own), and the numbered messages go strictly one after
  // another. A message whose request cannot be built (a JSON body that is not UTF-8) is known here
  // at once: its attempt has failed, and Pump completes it.
  bool Send(std::unique_ptr<NetMsg> message, bool takeNextPlace) override;

  // Main thread only, never blocks: applies the results that came back, completes finished
  // messages (runs their callbacks, each at most once per pass), gives the next ordered message its
  // turn, resends what a callback asked for. False when two or more ordered messages wait for their
  // turn (how many: Backlog()); the caller that owns the status line says so.
  bool Pump();
  // The ordered messages that waited for their turn at the end of the last Pump.
  int Backlog() const { return backlog; }

  // Main thread: the service counts as unreachable from the second failed attempt in a row (the
  // moment error.log explains the streak) until an attempt gets a usable reply.
  bool ServiceUnreachable() const;
  // Main thread only: the ordered messages handed over and not yet completed.
  int OrderedWaiting() const;
  // Main thread only: every message handed over has been completed.
  bool AllCompleted() const { return inFlight.empty(); }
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
  std::vector<std::unique_ptr<NetMsg>> inFlight;  // handed over, not yet completed; main thread only
  std::atomic<std::int32_t> turn{0};
  std::atomic<std::int32_t> issued{0};

 private:
  // Builds the request of one attempt of the message and hands it to the carrier, to go once the
  // retry backoff chosen at its Send has passed.
  void Dispatch(NetMsg& message);
  // What an exchange brought, told to its message.
  void Apply(ServiceResult& result);

  Seams seams;
  FailureStreak streak;  // failed attempts since the last usable reply
  std::unique_ptr<RequestCarrier> carrier;
  SenderThread* sender = nullptr;  // the carrier when it is the handler's own sender thread
  std::map<std::uint64_t, NetMsg*> onTheWay;  // by attempt: handed to the carrier, no result yet
  // The end of the backoff of each retry not yet handed to the carrier (an ordered one waits for
  // its turn).
  std::map<const NetMsg*, Clock::time_point> retryAt;
  std::uint64_t lastAttempt = 0;
  int backlog = 0;
};
