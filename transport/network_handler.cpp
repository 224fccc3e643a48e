#include "transport/network_handler.h"

#include <algorithm>
#include <iterator>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "transport/sender_thread.h"
#include "transport/tls_client.h"
#include "wire/form_encoding.h"

namespace {

constexpr char kPath[] = "/api/apisend";
constexpr char kFormType[] = "application/x-www-form-urlencoded";
constexpr char kJsonType[] = "application/json";

using Clock = std::chrono::steady_clock;

// Retry backoff. An attempt that follows a failed attempt of the same message waits first, for
// 0.5 s, 1 s, 2 s, 4 s, 8 s, 16 s, then 30 s for every further one, counted over the failed attempts
// of all messages in a row (the service is down for all of them alike); the first usable reply
// starts the sequence again at 0.5 s. Without it an unreachable service (no network, a refused
// connection fails at once) would be retried in a hot loop of connection attempts.
// A message's first attempt never waits.
constexpr std::chrono::milliseconds kFirstRetryDelay{500};
constexpr std::chrono::milliseconds kLongestRetryDelay{30000};

std::chrono::milliseconds BackoffFor(int failuresInARow) {
  const int doublings = std::clamp(failuresInARow, 1, 7) - 1;
  return std::min(kFirstRetryDelay * (1 << doublings), kLongestRetryDelay);
}

}  // namespace

NetworkHandler::NetworkHandler(DataHandler* app, std::string baseUrl, Seams seams)
    : NetworkHandler(app, std::move(baseUrl), nullptr, std::move(seams)) {}

NetworkHandler::NetworkHandler(DataHandler* app, std::string baseUrl, std::unique_ptr<RequestCarrier> given,
                               Seams seams)
    : app(app), baseUrl(std::move(baseUrl)), seams(std::move(seams)), carrier(std::move(given)) {
  if (!carrier) {
    auto own = std::make_unique<SenderThread>(this->seams.threadStart);
    sender = own.get();
    carrier = std::move(own);
  }
}

// The carrier goes first (its members are declared after inFlight): the sender thread, which never
// touches a message, is stopped before the messages go.
NetworkHandler::~NetworkHandler() = default;

void NetworkHandler::Init() {
  turn = 0;
  if (sender == nullptr) return;  // the given carrier answers by itself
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
  sender->UseClient(std::move(client));  // an earlier client goes; without one every attempt fails
  if (!created) WriteLog(LogFatal, "NetworkHandler Init: " + failure);
}

bool NetworkHandler::Send(std::unique_ptr<NetMsg> message, bool takeNextPlace) {
  NetMsg& sent = *message;
  sent.released = false;
  sent.done = false;
  if (takeNextPlace) sent.sequence = issued.fetch_add(1);  // the new count minus one
  if (sent.lastAttemptFailed) {
    // The backoff counts from now, when the retry is asked for, also for an ordered message that
    // goes only at its turn.
    std::chrono::milliseconds delay = BackoffFor(streak.Length());
    if (seams.retryDelay) delay = seams.retryDelay(delay);
    retryAt[&sent] = Clock::now() + delay;
  }
  inFlight.push_back(std::move(message));
  if (sent.sequence == -1) Dispatch(sent);  // an unordered message may overtake the ordered ones
  return true;
}

void NetworkHandler::Dispatch(NetMsg& message) {
  ServiceRequest request;
  request.path = kPath;
  std::string unbuildable;
  try {
    if (message.body) {
      request.payload = message.body->dump();  // compact; throws on a string that is not UTF-8
      request.contentType = kJsonType;
    } else {
      request.payload = EncodeForm(message.params);
      request.contentType = kFormType;
    }
  } catch (const nlohmann::json::type_error&) {
    unbuildable = "its JSON body holds text that is not UTF-8";
  } catch (...) {
    unbuildable = "building the request failed";
  }
  if (!unbuildable.empty()) {
    // Nothing goes on the wire, and nothing is said about the service: Pump completes it.
    message.buildFailure = unbuildable;
    message.lastAttemptFailed = true;
    message.done = true;
    return;
  }
  Clock::time_point notBefore = Clock::now();  // a message's first attempt never waits
  if (const auto retry = retryAt.find(&message); retry != retryAt.end()) {
    notBefore = retry->second;
    retryAt.erase(retry);
  }
  request.attempt = ++lastAttempt;
  onTheWay.emplace(request.attempt, &message);
  carrier->Carry(std::move(request), notBefore);
}

// A usable reply (status 200, a JSON body) is stored in the message; anything else leaves `reply`
// and `replied` as they were.
void NetworkHandler::Apply(ServiceResult& result) {
  const auto found = onTheWay.find(result.attempt);
  if (found == onTheWay.end()) return;
  NetMsg& message = *found->second;
  onTheWay.erase(found);
  message.done = true;
  message.lastAttemptFailed = true;
  if (!result.asked) return;  // no client, or going away: says nothing about the service
  const HttpsClient::Response& response = result.response;
  if (!response.received) {
    streak.Failed(response.failure);
    return;
  }
  if (response.status != 200) {
    streak.Failed("the service answered with HTTP status " + std::to_string(response.status));
    return;
  }
  if (!result.reply) {
    streak.Failed("the service's reply is not JSON");
    return;
  }
  message.reply = std::make_unique<nlohmann::json>(std::move(*result.reply));
  message.replied = true;
  message.lastAttemptFailed = false;
  streak.Succeeded();
}

void NetworkHandler::EndRetryWaits() {
  retryAt.clear();
  carrier->EndWaits();
}

bool NetworkHandler::ServiceUnreachable() const { return streak.Explained(); }

int NetworkHandler::OrderedWaiting() const {
  const auto ordered = [](const std::unique_ptr<NetMsg>& message) { return message->sequence != -1; };
  return static_cast<int>(std::count_if(inFlight.begin(), inFlight.end(), ordered));
}

bool NetworkHandler::AttemptEnded() const { return carrier->ResultWaiting(); }

bool NetworkHandler::WaitForAttemptEnd(Clock::time_point until) { return carrier->WaitForResult(until); }

bool NetworkHandler::Pump() {
  for (ServiceResult& result : carrier->Collect()) Apply(result);
  int waiting = 0;
  // Only the messages in flight when the pass began, in their order: what is handed over during the
  // pass (a callback's new message, a retry, which goes to the end) waits for the next pass, so each
  // callback runs at most once per pass. The ones not completed keep their places, ahead of those.
  std::vector<std::unique_ptr<NetMsg>> pass;
  pass.swap(inFlight);
  // Puts them back once the pass is over, however it ends.
  struct Rejoin {
    std::vector<std::unique_ptr<NetMsg>>& pass;
    std::vector<std::unique_ptr<NetMsg>>& inFlight;
    ~Rejoin() {
      std::erase(pass, nullptr);
      pass.insert(pass.end(), std::make_move_iterator(inFlight.begin()), std::make_move_iterator(inFlight.end()));
      inFlight.swap(pass);
    }
  } rejoin{pass, inFlight};
  for (std::unique_ptr<NetMsg>& slot : pass) {
    NetMsg& message = *slot;
    if (!message.done && message.sequence == turn.load() && !message.released) {
      switch (message.onTurn ? message.onTurn(message) : TurnDecision::Send) {
        case TurnDecision::Send:
          message.released = true;
          Dispatch(message);
          break;
        case TurnDecision::Hold:
          break;
        case TurnDecision::Drop:
          message.dropped = true;
          message.done = true;
          break;
      }
    }
    if (!message.done) {
      // An ordered message not yet let go waits (an unordered one is on its way, not waiting).
      if (message.sequence != -1 && !message.released) ++waiting;
      continue;
    }
    if (message.callback && !message.dropped) message.callback(&message, app);
    message.released = false;
    // A message that cannot be built never can: it is completed whatever its callback asked, so
    // that the ordered stream goes on.
    const bool completed = message.done || !message.buildFailure.empty();
    std::unique_ptr<NetMsg> finished = std::move(slot);
    retryAt.erase(finished.get());  // a retry dropped at its turn never waited out its backoff
    if (!finished->buildFailure.empty()) {
      WriteLog(LogError, "NetworkHandler: the \"" + TypeOf(*finished) + "\" message cannot be built and is dropped: " +
                             finished->buildFailure);
    }
    if (completed) {
      if (finished->sequence != -1 && finished->sequence == turn.load()) ++turn;
    } else {
      // Goes to the end and keeps its place: a failed ordered message is tried again at its turn,
      // before any later ordered message.
      Send(std::move(finished), false);
    }
  }
  backlog = waiting;
  return waiting < 2;
}
