#include "server/network_handler.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace {
// OpenSSL registers a clean-up at exit unless told otherwise, and the first initialisation decides.
// At exit that clean-up would free what the sender thread, still in an exchange, is using (the
// thread ends only with the process), so it must never run. This comes before <httplib.h>, whose
// header initialises OpenSSL from a static object of this file; nothing else in the program
// initialises it earlier. Nor does it read a configuration file: the program runs elevated, and a
// file named by OPENSSL_CONF in the user's environment could load a module (a DLL) of anyone's.
const bool kOpenSslInitialised =
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_LOAD_SSL_STRINGS |
                         OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                     nullptr) == 1;
}  // namespace

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/data_handler.h"
#include "core/log.h"
#include "platform/root_certificates.h"

namespace {

constexpr char kPath[] = "/api/apisend";
constexpr char kFormType[] = "application/x-www-form-urlencoded";
constexpr char kJsonType[] = "application/json";

using Clock = std::chrono::steady_clock;

// The sender thread is woken whenever there is work (a Send, a release by Pump). These bound its
// sleep when it had to skip a message that the main thread was looking at just then, and while an
// ordered message waits for its turn (a release made without a wake is then seen all the same).
constexpr std::chrono::milliseconds kBusyMessageRecheck{5};
constexpr std::chrono::milliseconds kTurnPoll{50};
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

// The client's time-outs, set explicitly: cpp-httplib 0.11.4's own read time-out is 5 s, and a
// reply that takes longer than that is still a reply.
constexpr time_t kConnectionTimeoutSeconds = 300;
constexpr time_t kReadTimeoutSeconds = 300;
constexpr time_t kWriteTimeoutSeconds = 5;

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')';
}

// The form body byte for byte: fields in ascending order of name, names as they are, every value
// byte but letters, digits and -_.!~*'() as %XX. Train numbers may hold NUL bytes; they go as %00.
std::string EncodeForm(const FormFields& fields) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  bool first = true;
  for (const auto& [name, value] : fields) {
    if (!first) encoded += '&';
    first = false;
    encoded += name;
    encoded += '=';
    for (const char byte : value) {
      const auto c = static_cast<unsigned char>(byte);
      if (IsUnreserved(c)) {
        encoded += byte;
      } else {
        encoded += '%';
        encoded += kHex[c >> 4];
        encoded += kHex[c & 0x0F];
      }
    }
  }
  return encoded;
}

// The client for an HTTPS origin. Only "https" is accepted (a URL without a scheme is taken as
// https too): the key travels in every message, so the program never talks plain HTTP. Throws
// with the reason when the client cannot be made. `address` receives "host:port".
std::unique_ptr<httplib::SSLClient> CreateClient(const std::string& baseUrl, std::string& address) {
  static const std::regex origin(R"((?:([a-z]+)://)?(?:\[([\d:]+)\]|([^:/?#]+))(?::(\d+))?)");
  std::smatch parts;
  if (!std::regex_match(baseUrl, parts, origin)) {
    throw std::invalid_argument("'" + baseUrl + "' is not an HTTPS origin.");
  }
  const std::string scheme = parts[1].str();
  if (!scheme.empty() && scheme != "https") throw std::invalid_argument("'" + scheme + "' scheme is not supported.");
  const std::string host = parts[2].matched ? parts[2].str() : parts[3].str();
  int port = 443;
  if (parts[4].matched) {
    const std::string digits = parts[4].str();
    if (digits.size() > 5 || std::stoi(digits) < 1 || std::stoi(digits) > 65535) {
      throw std::invalid_argument("'" + digits + "' is not a port.");
    }
    port = std::stoi(digits);
  }

  if (!kOpenSslInitialised) throw std::runtime_error("OPENSSL_init_ssl failed");
  address = host + ":" + std::to_string(port);
  auto client = std::make_unique<httplib::SSLClient>(host, port);
  SSL_CTX* context = client->ssl_context();
  if (context == nullptr) throw std::runtime_error("SSL_CTX_new failed");
  // OpenSSL checks the host name during the handshake, as RFC 6125 says: a DNS name in the
  // subjectAltName must match (the common name counts only when there is none), a wildcard only as
  // the whole left-most label and never a bare "*". cpp-httplib's own later check is looser.
  X509_VERIFY_PARAM* verify = SSL_CTX_get0_param(context);
  X509_VERIFY_PARAM_set_hostflags(verify, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (X509_VERIFY_PARAM_set1_ip_asc(verify, host.c_str()) != 1 &&
      X509_VERIFY_PARAM_set1_host(verify, host.c_str(), host.size()) != 1) {
    throw std::runtime_error("X509_VERIFY_PARAM_set1_host failed");
  }
  // cpp-httplib 0.11.4 sets no lower bound, and OpenSSL's own default would still allow TLS 1.0.
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) {
    throw std::runtime_error("SSL_CTX_set_min_proto_version failed");
  }
  // The trusted roots, loaded once: Windows' "ROOT" store, or OpenSSL's default locations when it
  // gives nothing (and always off Windows). cpp-httplib enumerates "ROOT" again at its first
  // handshake; X509_STORE ignores the certificates it already holds.
  if (platform::AddSystemRootCertificates(SSL_CTX_get_cert_store(context)) == 0) {
    SSL_CTX_set_default_verify_paths(context);
  }
  client->enable_server_certificate_verification(true);  // the chain and the host name
  client->set_keep_alive(true);
  // A followed redirect would carry the key to wherever the reply points.
  client->set_follow_location(false);
  client->set_compress(false);
  // Without it each kept-alive exchange waits for Nagle's algorithm and the peer's delayed
  // acknowledgement (about 40 ms); the bytes on the wire are the same.
  client->set_tcp_nodelay(true);
  client->set_connection_timeout(kConnectionTimeoutSeconds, 0);
  client->set_read_timeout(kReadTimeoutSeconds, 0);
  client->set_write_timeout(kWriteTimeoutSeconds, 0);
  return client;
}

// The message's "type" for the log: the member of its JSON body, else its form field.
std::string TypeOf(const NetMsg& message) {
  if (message.body && message.body->is_object()) {
    const auto type = message.body->find("type");
    if (type != message.body->end() && type->is_string()) return type->get<std::string>();
  }
  const auto field = message.params.find("type");
  return field != message.params.end() ? field->second : "(untyped)";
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
  std::mutex clientMutex;  // held for a whole exchange: one request on the wire at a time
  std::unique_ptr<httplib::SSLClient> client;  // replaced only by Init, under clientMutex
  std::string address;                         // "host:port" of the client, for error.log
  std::atomic<int> failuresInARow{0};          // failed attempts since the last usable reply
  std::mutex reasonMutex;                      // the count's changes and the reason below
  std::string firstFailure;                    // what the streak's first failure was

  // Guards what follows. Never held during an exchange, and the sender thread only try-locks a
  // message while holding it, so the main thread (which takes it while holding a message in Pump's
  // callbacks) never waits for the network.
  std::mutex stateMutex;
  std::condition_variable stateChanged;
  bool stopping = false;                 // the handler is being destroyed
  std::vector<PendingAttempt> pending;   // handed over by Send, not yet taken, in Send order
  std::thread sender;                    // not joinable until it has started
  std::function<std::chrono::milliseconds(std::chrono::milliseconds)> retryDelay;  // empty: as chosen
  std::function<std::thread(std::function<void()>)> threadStart;                 // empty: std::thread

  void Wake() { stateChanged.notify_all(); }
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

// cpp-httplib's error as a user can act on it, with its own name for reference.
std::string DescribeError(httplib::Error error, const httplib::SSLClient& client, const std::string& address,
                          const std::string& tlsReason) {
  std::string words;
  switch (error) {
    case httplib::Error::Connection:
      words = "cannot connect to " + address;
      break;
    case httplib::Error::ConnectionTimeout:
      words = "the connection to " + address + " timed out";
      break;
    case httplib::Error::Read:
      words = "the connection ended before a reply came";
      break;
    case httplib::Error::Write:
      words = "the request could not be written to the connection";
      break;
    case httplib::Error::SSLConnection:
      words = "the TLS handshake failed" + (tlsReason.empty() ? "" : ": " + tlsReason);
      break;
    case httplib::Error::SSLLoadingCerts:
      words = "the trusted root certificates could not be loaded";
      break;
    case httplib::Error::SSLServerVerification: {
      const long result = client.get_openssl_verify_result();
      words = "the service's certificate was refused: " +
              std::string(result != X509_V_OK ? X509_verify_cert_error_string(result) : "it does not name the host");
      break;
    }
    default:
      words = "the request failed";
      break;
  }
  return words + " (" + httplib::to_string(error) + ")";
}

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
    int status = 0;
    std::string replyText;
    {
      std::lock_guard hold(link.clientMutex);
      if (!link.client || link.Stopping()) return {Outcome::Silent, ""};
      ERR_clear_error();
      httplib::Result result = link.client->Post(kPath, payload, contentType);
      if (!result) {
        const unsigned long tlsError = ERR_peek_last_error();
        const char* tlsReason = tlsError != 0 ? ERR_reason_error_string(tlsError) : nullptr;
        return {Outcome::Unusable, DescribeError(result.error(), *link.client, link.address, tlsReason ? tlsReason : "")};
      }
      status = result->status;
      replyText = std::move(result->body);
    }
    if (status != 200) return {Outcome::Unusable, "the service answered with HTTP status " + std::to_string(status)};
    auto reply = nlohmann::json::parse(replyText, nullptr, false);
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

}  // namespace

namespace {

// Set once the process has begun to exit. The sender thread runs on while the C runtime ends the
// program, and on Windows cpp-httplib's static clean-up (WSACleanup) then closes its connection:
// that is no failure of the service and is not logged.
std::atomic<bool>& ProcessExiting() {
  static std::atomic<bool> exiting{false};
  return exiting;
}

// A streak of failed attempts is explained in error.log once it has two: a single failure that the
// next attempt recovers from is most often a kept-alive connection that the service closed just as
// the request went out, and not worth a word. The entry gives the first failure's reason.
constexpr int kFailuresWorthAnEntry = 2;

// Counts a failed attempt; the streak's entry says what failed.
void CountFailure(NetworkLink& link, const std::string& reason) {
  std::string first;
  {
    std::lock_guard hold(link.reasonMutex);
    const int failures = link.failuresInARow.fetch_add(1) + 1;
    if (failures == 1) link.firstFailure = reason;
    if (failures == kFailuresWorthAnEntry) first = link.firstFailure;
  }
  if (!first.empty() && !ProcessExiting()) WriteLog(LogError, "NetworkHandler: no usable reply from the service: " + first);
}

// Counts a usable reply; after an explained streak says that the service answers again.
void CountSuccess(NetworkLink& link) {
  int failures = 0;
  {
    std::lock_guard hold(link.reasonMutex);
    failures = link.failuresInARow.exchange(0);
  }
  if (failures >= kFailuresWorthAnEntry && !ProcessExiting()) {
    WriteLog(LogError, "NetworkHandler: the service answers again, after " + std::to_string(failures) +
                           " failed attempt" + (failures == 1 ? "" : "s"));
  }
}

// One attempt of a message whose lock the caller holds; ends with `done` set.
void Attempt(NetworkLink& link, NetMsg& message) {
  const Outcome outcome = Exchange(link, message);
  switch (outcome.kind) {
    case Outcome::Usable:
      CountSuccess(link);
      break;
    case Outcome::Unusable:
      CountFailure(link, outcome.reason);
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
// (Pump skips a busy message), and sleeps while there is nothing to do. Ends when the handler goes.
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
      if (!hold.owns_lock()) {  // the main thread is looking at it: look again soon
        wakeAt = std::min(wakeAt, now + kBusyMessageRecheck);
        continue;
      }
      if (entry->message->sequence != -1 && !entry->message->released) {  // not its turn yet
        wakeAt = std::min(wakeAt, now + kTurnPoll);
        continue;
      }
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
    state.lock();
  }
}

}  // namespace

NetworkHandler::NetworkHandler(DataHandler* app, std::string baseUrl)
    : app(app), baseUrl(std::move(baseUrl)), link(std::make_shared<NetworkLink>()) {
  // Registered after the static objects of the libraries, so it runs before their clean-up at exit.
  static const bool watchingExit = std::atexit([] { ProcessExiting() = true; }) == 0;
  (void)watchingExit;
}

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
        if (link->client) link->client->stop();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    link->sender.join();
  }
  for (NetMsg* message : inFlight) delete message;
}

void NetworkHandler::SetRetryDelay(RetryDelay delay) {
  std::lock_guard hold(link->stateMutex);
  link->retryDelay = std::move(delay);
}

void NetworkHandler::SetThreadStart(ThreadStart start) {
  std::lock_guard hold(link->stateMutex);
  link->threadStart = std::move(start);
}

void NetworkHandler::EndRetryWaits() {
  {
    std::lock_guard hold(link->stateMutex);
    const Clock::time_point now = Clock::now();
    for (PendingAttempt& entry : link->pending) entry.notBefore = std::min(entry.notBefore, now);
  }
  link->Wake();
}

ssl_ctx_st* NetworkHandler::TlsContext() const {
  std::lock_guard hold(link->clientMutex);
  return link->client ? link->client->ssl_context() : nullptr;
}

void NetworkHandler::Init() {
  turn = 0;
  std::unique_ptr<httplib::SSLClient> client;
  std::string address;
  std::string failure;
  try {
    client = CreateClient(baseUrl, address);
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown";
  }
  const bool created = client != nullptr;
  {
    std::lock_guard hold(link->clientMutex);
    link->client = std::move(client);  // an earlier client goes; without one every attempt fails
    link->address = std::move(address);
  }
  if (!created) WriteLog(LogFatal, "NetworkHandler Init: " + failure);
}

bool NetworkHandler::Send(NetMsg* message, bool ordered) {
  bool retry = false;
  {
    std::lock_guard hold(message->lock);
    message->released = false;
    message->done = false;
    if (ordered) message->sequence = issued.fetch_add(1);  // the new count minus one
    retry = message->lastAttemptFailed;
  }
  {
    std::lock_guard hold(link->stateMutex);
    std::chrono::milliseconds delay{0};  // a message's first attempt never waits
    if (retry) {
      delay = BackoffFor(link->failuresInARow.load());
      if (link->retryDelay) delay = link->retryDelay(delay);
    }
    link->pending.push_back({message, Clock::now() + delay});
  }
  link->Wake();
  inFlight.push_back(message);
  StartSenderWhenDue();
  return true;
}

void NetworkHandler::Withdraw(const NetMsg& message) {
  std::lock_guard hold(link->stateMutex);
  std::erase_if(link->pending, [&](const PendingAttempt& entry) { return entry.message == &message; });
}

void NetworkHandler::StartSenderWhenDue() {
  // Without a sender thread only this thread touches the pending attempts and their messages. The
  // messages are looked at outside stateMutex: elsewhere a message's lock is taken first.
  std::vector<PendingAttempt> pending;
  {
    std::lock_guard hold(link->stateMutex);
    if (link->sender.joinable() || link->stopping) return;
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
      link->sender = link->threadStart ? link->threadStart(body) : std::thread(body);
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
    CountFailure(*link, "the sender thread cannot start: " + failure);
    message->lastAttemptFailed = true;
    message->done = true;
  }
}

bool NetworkHandler::ServiceUnreachable() const { return link->failuresInARow.load() >= kFailuresWorthAnEntry; }

int NetworkHandler::OrderedWaiting() const {
  return static_cast<int>(
      std::count_if(inFlight.begin(), inFlight.end(), [](const NetMsg* message) { return message->sequence != -1; }));
}

bool NetworkHandler::Pump() {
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
      if (message->onCompleted) message->onCompleted();
      delete message;
    } else {
      // Goes to the end with its sequence number: a failed ordered message is tried again at its
      // turn, before any later ordered message.
      Send(message, false);
    }
  }
  if (releasedOne) link->Wake();
  StartSenderWhenDue();
  if (waiting >= 2) {
    app->SetStatus(Neutral, u"送信が遅れています。現在、メッセージ" + Decimal(waiting) + u"個が送信中・・・");
    return false;
  }
  return true;
}
