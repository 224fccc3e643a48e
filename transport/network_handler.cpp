#include "transport/network_handler.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/data_handler.h"
#include "core/log.h"
#include "transport/failure_streak.h"
#include "wire/form_encoding.h"
#include "transport/tls_client.h"

namespace {

constexpr char kPath[] = "/api/apisend";
constexpr char kFormType[] = "application/x-www-form-urlencoded";
constexpr char kJsonType[] = "application/json";

using Clock = std::chrono::steady_clock;

// How long the destructor lets an exchange under way finish before cutting its connection.
constexpr std::chrono::milliseconds kStopGrace{100};

// Retry backoff. An attempt that follows a failed attempt of the same message waits first, for
// 0.5 s, 1 s, 2 s, 4 s, 8 s, 16 s, then 30 s for every further one, counted over the failed attempts
// of all messages in a row (the service is down for all of them alike); the first usable reply
// starts the sequence again at 0.5 s. Without it an unreachable service (no network, a refused
// connection fails at once) would be retried in a hot loop of threads and connection attempts.
// A message's first attempt never waits.
constexpr std::chrono::milliseconds kFirstRetryDelay{500};
constexpr std::chrono::milliseconds kLongestRetryDelay{30000};

std::chrono::milliseconds BackoffFor(int failuresInARow) {
  const int doublings = std::clamp(failuresInARow, 1, 7) - 1;
  return std::min(kFirstRetryDelay * (1 << doublings), kLongestRetryDelay);
}

std::u16string Decimal(int value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

// One attempt handed to the sender thread, and the earliest time it may go (its retry backoff).
struct PendingAttempt {
  NetMsg* message;
  Clock::time_point notBefore;
};

// What the sender thread shares with the handler. It holds it by shared_ptr, so it outlives a
// handler that a test destroys while the thread is still on its way out.
struct NetworkLink {
  std::mutex clientMutex;               // held for a whole exchange: one request on the wire at a time
  std::unique_ptr<HttpsClient> client;  // replaced only by Init, under clientMutex
  FailureStreak streak;                 // failed attempts since the last usable reply

  // Guards what follows. Never held during an exchange, and the sender thread only try-locks a
  // message while holding it, so the main thread (which takes it while holding a message in Pump's
  // callbacks) never waits for the network.
  std::mutex stateMutex;
  std::condition_variable stateChanged;
  bool stopping = false;                // the handler is being destroyed
  std::vector<PendingAttempt> pending;  // handed over by Send, not yet taken, in Send order
  // Not joinable until it has started. Only the main thread starts and joins it, so the main thread
  // reads it without the lock.
  std::thread sender;
  // The sender thread skipped a message whose lock the main thread held: Pump wakes it once it has
  // let go of every message.
  bool skippedBusy = false;
  // Attempts ended so far, each counted once its message is let go; changed under stateMutex and
  // told through attemptOver to a main thread in WaitForAttemptEnd.
  std::atomic<std::uint64_t> attemptsEnded{0};
  std::condition_variable attemptOver;

  // The sender thread sleeps until there is work: a Send, a release or a message let go by Pump, a
  // retry whose backoff ends, the handler going. Taking stateMutex first means that a sender thread
  // that has just looked and found nothing is already waiting, and cannot miss the wake.
  void Wake() {
    {
      std::lock_guard hold(stateMutex);
      skippedBusy = false;
    }
    stateChanged.notify_all();
  }
  void WakeIfSkipped() {
    {
      std::lock_guard hold(stateMutex);
      if (!skippedBusy) return;
      skippedBusy = false;
    }
    stateChanged.notify_all();
  }
  // Told once the attempt's message is let go, so that a Pump it wakes finds the message free.
  void TellAttemptEnded() {
    {
      std::lock_guard hold(stateMutex);
      ++attemptsEnded;
    }
    attemptOver.notify_all();
  }
  bool Stopping() {
    std::lock_guard hold(stateMutex);
    return stopping;
  }
};

namespace {

// How one attempt ended.
struct Outcome {
  // Silent: failed without asking the service (no client, whose Init failure is already logged, or
  // the handler is going away).
  enum Kind { Usable, Unusable, Silent, Unbuildable } kind;
  std::string reason;  // what failed, in words for error.log; never the key nor a body
};

// One POST of the message, with its lock held by the caller. A usable reply (status 200, a JSON
// body) is stored in the message; anything else leaves `reply` and `replied` as they were.
Outcome Exchange(NetworkLink& link, NetMsg& message) {
  std::string payload;
  const char* contentType = kFormType;
  try {
    if (message.body) {
      payload = message.body->dump();  // compact; throws on a string that is not UTF-8
      contentType = kJsonType;
    } else {
      payload = EncodeForm(message.params);
    }
  } catch (const nlohmann::json::type_error&) {
    return {Outcome::Unbuildable, "its JSON body holds text that is not UTF-8"};
  } catch (...) {
    return {Outcome::Unbuildable, "building the request failed"};
  }
  try {
    HttpsClient::Response response;
    {
      std::lock_guard hold(link.clientMutex);
      if (!link.client || link.Stopping()) return {Outcome::Silent, ""};
      response = link.client->Post(kPath, payload, contentType);
    }
    if (!response.received) return {Outcome::Unusable, response.failure};
    if (response.status != 200) {
      return {Outcome::Unusable, "the service answered with HTTP status " + std::to_string(response.status)};
    }
    auto reply = nlohmann::json::parse(response.body, nullptr, false);
    if (reply.is_discarded()) return {Outcome::Unusable, "the service's reply is not JSON"};
    message.reply = std::make_unique<nlohmann::json>(std::move(reply));
    message.replied = true;
    return {Outcome::Usable, ""};
  } catch (const std::exception& error) {
    return {Outcome::Unusable, std::string("the exchange failed: ") + error.what()};
  } catch (...) {
    return {Outcome::Unusable, "the exchange failed"};
  }
}

// One attempt of a message whose lock the caller holds; ends with `done` set.
void Attempt(NetworkLink& link, NetMsg& message) {
  const Outcome outcome = Exchange(link, message);
  switch (outcome.kind) {
    case Outcome::Usable:
      link.streak.Succeeded();
      break;
    case Outcome::Unusable:
      link.streak.Failed(outcome.reason);
      break;
    case Outcome::Silent:
      break;
    case Outcome::Unbuildable:  // nothing went on the wire: says nothing about the service
      message.buildFailure = outcome.reason;
      break;
  }
  message.lastAttemptFailed = outcome.kind != Outcome::Usable;
  message.done = true;
}

// The sender thread: takes the first handed-over attempt that may go (an unordered message, or the
// ordered one Pump has released, once its backoff has passed), sends it with the message's lock held
// (Pump skips a busy message), and sleeps until there is work or a backoff ends. Ends when the
// handler goes.
void SenderLoop(const std::shared_ptr<NetworkLink>& link) {
  std::unique_lock state(link->stateMutex);
  while (!link->stopping) {
    const Clock::time_point now = Clock::now();
    Clock::time_point wakeAt = Clock::time_point::max();
    NetMsg* chosen = nullptr;
    std::unique_lock<std::recursive_mutex> messageLock;
    for (auto entry = link->pending.begin(); entry != link->pending.end(); ++entry) {
      if (entry->notBefore > now) {
        wakeAt = std::min(wakeAt, entry->notBefore);
        continue;
      }
      std::unique_lock hold(entry->message->lock, std::try_to_lock);
      if (!hold.owns_lock()) {  // the main thread is looking at it: Pump wakes us when it is done
        link->skippedBusy = true;
        continue;
      }
      if (entry->message->sequence != -1 && !entry->message->released) continue;  // Pump wakes us at its turn
      chosen = entry->message;
      messageLock = std::move(hold);
      link->pending.erase(entry);
      break;
    }
    if (chosen == nullptr) {
      if (wakeAt == Clock::time_point::max()) {
        link->stateChanged.wait(state);
      } else {
        link->stateChanged.wait_until(state, wakeAt);
      }
      continue;
    }
    state.unlock();
    Attempt(*link, *chosen);
    messageLock.unlock();
    link->TellAttemptEnded();
    state.lock();
  }
}

}  // namespace

NetworkHandler::NetworkHandler(DataHandler* app, std::string baseUrl, Seams seams)
    : app(app), baseUrl(std::move(baseUrl)), seams(std::move(seams)), link(std::make_shared<NetworkLink>()) {}

NetworkHandler::~NetworkHandler() {
  {
    std::lock_guard hold(link->stateMutex);
    link->stopping = true;
  }
  link->Wake();
  if (link->sender.joinable()) {
    // An exchange under way is given a moment, then its connection is cut so that it does not run
    // into a time-out. The thread marks the message done and ends.
    const auto cutAt = Clock::now() + kStopGrace;
    while (true) {
      {
        std::unique_lock hold(link->clientMutex, std::try_to_lock);
        if (hold.owns_lock()) break;  // no exchange under way, and none starts now (stopping)
      }
      if (Clock::now() >= cutAt) {
        if (link->client) link->client->Stop();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    link->sender.join();
  }
  for (NetMsg* message : inFlight) delete message;
}

void NetworkHandler::EndRetryWaits() {
  {
    std::lock_guard hold(link->stateMutex);
    const Clock::time_point now = Clock::now();
    for (PendingAttempt& entry : link->pending) entry.notBefore = std::min(entry.notBefore, now);
  }
  link->Wake();
}

void NetworkHandler::Init() {
  turn = 0;
  std::unique_ptr<HttpsClient> client;
  std::string failure;
  try {
    client = seams.makeClient ? seams.makeClient(baseUrl) : TlsClient::Create(baseUrl);
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown";
  }
  const bool created = client != nullptr;
  {
    std::lock_guard hold(link->clientMutex);
    link->client = std::move(client);  // an earlier client goes; without one every attempt fails
  }
  if (!created) WriteLog(LogFatal, "NetworkHandler Init: " + failure);
}

bool NetworkHandler::Send(NetMsg* message, bool takeNextPlace) {
  bool retry = false;
  {
    std::lock_guard hold(message->lock);
    message->released = false;
    message->done = false;
    if (takeNextPlace) message->sequence = issued.fetch_add(1);  // the new count minus one
    retry = message->lastAttemptFailed;
  }
  {
    std::lock_guard hold(link->stateMutex);
    std::chrono::milliseconds delay{0};  // a message's first attempt never waits
    if (retry) {
      delay = BackoffFor(link->streak.Length());
      if (seams.retryDelay) delay = seams.retryDelay(delay);
    }
    link->pending.push_back({message, Clock::now() + delay});
    link->skippedBusy = false;
  }
  inFlight.push_back(message);
  // Woken once its lock is let go, and nothing here takes it again: a sender thread that wakes at
  // once finds it free.
  if (link->sender.joinable()) {
    link->stateChanged.notify_all();
  } else {
    StartSenderWhenDue();
  }
  return true;
}

void NetworkHandler::Withdraw(const NetMsg& message) {
  std::lock_guard hold(link->stateMutex);
  std::erase_if(link->pending, [&](const PendingAttempt& entry) { return entry.message == &message; });
}

void NetworkHandler::StartSenderWhenDue() {
  // Without a sender thread only this thread touches the pending attempts and their messages. The
  // messages are looked at outside stateMutex: elsewhere a message's lock is taken first.
  if (link->sender.joinable()) return;
  std::vector<PendingAttempt> pending;
  {
    std::lock_guard hold(link->stateMutex);
    if (link->stopping) return;
    pending = link->pending;
  }
  // Due: past its backoff, and unordered, released or the one whose turn it is.
  const Clock::time_point now = Clock::now();
  std::vector<NetMsg*> due;
  for (const PendingAttempt& entry : pending) {
    std::lock_guard hold(entry.message->lock);
    const NetMsg& message = *entry.message;
    if (entry.notBefore <= now && (message.sequence == -1 || message.released || message.sequence == turn.load())) {
      due.push_back(entry.message);
    }
  }
  if (due.empty()) return;
  std::string failure;
  {
    std::lock_guard hold(link->stateMutex);
    try {
      auto body = [link = link] { SenderLoop(link); };
      link->sender = seams.threadStart ? seams.threadStart(body) : std::thread(body);
      if (link->sender.joinable()) return;
      failure = "no thread";
    } catch (const std::system_error& error) {
      failure = error.what();
    }
    // No sender: the due attempts fail at once, like an unreachable service, and their callbacks
    // decide. A retry then waits out the backoff before the next start, as after any failure.
    std::erase_if(link->pending, [&](const PendingAttempt& entry) {
      return std::find(due.begin(), due.end(), entry.message) != due.end();
    });
  }
  for (NetMsg* message : due) {
    std::lock_guard hold(message->lock);
    link->streak.Failed("the sender thread cannot start: " + failure);
    message->lastAttemptFailed = true;
    message->done = true;
  }
  link->TellAttemptEnded();
}

bool NetworkHandler::ServiceUnreachable() const { return link->streak.Explained(); }

int NetworkHandler::OrderedWaiting() const {
  return static_cast<int>(
      std::count_if(inFlight.begin(), inFlight.end(), [](const NetMsg* message) { return message->sequence != -1; }));
}

bool NetworkHandler::AttemptEnded() const { return link->attemptsEnded != attemptsPumped; }

bool NetworkHandler::WaitForAttemptEnd(Clock::time_point until) {
  std::unique_lock hold(link->stateMutex);
  return link->attemptOver.wait_until(hold, until, [&] { return AttemptEnded(); });
}

bool NetworkHandler::Pump() {
  attemptsPumped = link->attemptsEnded;  // every attempt ended so far is handled by this pass
  int waiting = 0;
  bool releasedOne = false;
  // Only the messages in flight when the pass began: one that a callback sends again goes to the
  // end and waits for the next pass, so each callback runs at most once per pass.
  std::size_t index = 0;
  for (std::size_t unexamined = inFlight.size(); unexamined > 0; --unexamined) {
    NetMsg* message = inFlight[index];
    std::unique_lock hold(message->lock, std::try_to_lock);
    if (!hold.owns_lock()) {  // the sender thread is sending it, or looking at its flags: next pass
      ++index;
      continue;
    }
    if (!message->done && message->sequence == turn.load() && !message->released) {
      switch (message->onTurn ? message->onTurn(*message) : TurnDecision::Send) {
        case TurnDecision::Send:
          message->released = true;
          releasedOne = true;
          break;
        case TurnDecision::Hold:
          break;
        case TurnDecision::Drop:
          Withdraw(*message);
          message->dropped = true;
          message->done = true;
          break;
      }
    }
    if (!message->done) {
      // An ordered message not yet let go waits (an unordered one is on its way, not waiting).
      if (message->sequence != -1 && !message->released) ++waiting;
      ++index;
      continue;
    }
    if (message->callback && !message->dropped) message->callback(message, app);
    message->released = false;
    // A message that cannot be built never can: it is completed whatever its callback asked, so
    // that the ordered stream goes on.
    const std::string buildFailure = message->buildFailure;
    const bool completed = message->done || !buildFailure.empty();
    hold.unlock();
    inFlight.erase(inFlight.begin() + static_cast<std::ptrdiff_t>(index));  // the next one moves here
    if (!buildFailure.empty()) {
      WriteLog(LogError, "NetworkHandler: the \"" + TypeOf(*message) + "\" message cannot be built and is dropped: " +
                             buildFailure);
    }
    if (completed) {
      if (message->sequence != -1 && message->sequence == turn.load()) ++turn;
      delete message;
    } else {
      // Goes to the end and keeps its place: a failed ordered message is tried again at its turn,
      // before any later ordered message.
      Send(message, false);
    }
  }
  if (releasedOne) {
    link->Wake();
  } else {
    link->WakeIfSkipped();
  }
  StartSenderWhenDue();
  if (waiting >= 2) {
    app->statusLine.Set(Neutral, u"送信が遅れています。現在、メッセージ" + Decimal(waiting) + u"個が送信中・・・");
    return false;
  }
  return true;
}
