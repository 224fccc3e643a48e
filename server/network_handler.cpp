#include "server/network_handler.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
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

// A waiting ordered message looks at its flags this often; Pump releases it in between.
constexpr std::chrono::milliseconds kTurnPoll{50};

// Retry backoff. An attempt that follows a failed attempt of the same message waits first, for
// 0.5 s, 1 s, 2 s, 4 s, 8 s, 16 s, then 30 s for every further one, counted over the failed attempts
// of all messages in a row (the service is down for all of them alike); the first usable reply
// starts the sequence again at 0.5 s. Without it an unreachable service (no network, a refused
// connection fails at once) would be retried in a hot loop of threads and connection attempts.
// A message's first attempt never waits.
constexpr std::chrono::milliseconds kFirstRetryDelay{500};
constexpr std::chrono::milliseconds kLongestRetryDelay{30000};

std::chrono::milliseconds RetryDelay(int failuresInARow) {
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
// with the reason when the client cannot be made.
std::unique_ptr<httplib::SSLClient> CreateClient(const std::string& baseUrl) {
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

  auto client = std::make_unique<httplib::SSLClient>(host, port);
  SSL_CTX* context = client->ssl_context();
  if (context == nullptr) throw std::runtime_error("SSL_CTX_new failed");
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
  client->set_connection_timeout(kConnectionTimeoutSeconds, 0);
  client->set_read_timeout(kReadTimeoutSeconds, 0);
  client->set_write_timeout(kWriteTimeoutSeconds, 0);
  return client;
}

std::u16string Decimal(int value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

// What the detached sender threads share with the handler. They hold it by shared_ptr, so it
// outlives a handler that a test destroys while a thread is still on its way out.
struct NetworkLink {
  std::mutex clientMutex;  // held for a whole exchange: one request on the wire at a time
  std::unique_ptr<httplib::SSLClient> client;  // replaced only by Init, under clientMutex
  std::atomic<int> failuresInARow{0};          // failed attempts since the last usable reply

  std::mutex stateMutex;
  std::condition_variable stateChanged;
  bool stopping = false;  // the handler is being destroyed
  int liveWorkers = 0;
  std::function<bool(std::chrono::milliseconds)> retryWait;  // empty: Pause

  // Waits `duration` unless the handler goes away first; false when it does.
  bool Pause(std::chrono::milliseconds duration) {
    std::unique_lock hold(stateMutex);
    return !stateChanged.wait_for(hold, duration, [this] { return stopping; });
  }
  bool Stopping() {
    std::lock_guard hold(stateMutex);
    return stopping;
  }
  bool WaitBeforeRetry(std::chrono::milliseconds duration) {
    std::function<bool(std::chrono::milliseconds)> wait;
    {
      std::lock_guard hold(stateMutex);
      wait = retryWait;
    }
    if (!wait) return Pause(duration);
    return wait(duration) && !Stopping();
  }
  void WorkerStarted() {
    std::lock_guard hold(stateMutex);
    ++liveWorkers;
  }
  void WorkerEnded() {
    std::lock_guard hold(stateMutex);
    --liveWorkers;
    stateChanged.notify_all();
  }
};

namespace {

// One POST of the message. True when a usable reply (status 200, a JSON body) came and was stored.
// Every failure (no client, no connection, TLS or certificate refused, time-out, another status, a
// body that is not JSON, a JSON body that cannot be written) is false and silent; the callback
// decides what follows.
bool Exchange(NetworkLink& link, NetMsg& message) {
  try {
    std::string payload;
    const char* contentType = kFormType;
    if (message.body) {
      payload = message.body->dump();  // compact; throws on a string that is not UTF-8
      contentType = kJsonType;
    } else {
      payload = EncodeForm(message.params);
    }
    int status = 0;
    std::string replyText;
    {
      std::lock_guard hold(link.clientMutex);
      if (!link.client || link.Stopping()) return false;
      httplib::Result result = link.client->Post(kPath, payload, contentType);
      if (!result) return false;
      status = result->status;
      replyText = std::move(result->body);
    }
    if (status != 200) return false;
    auto reply = std::make_unique<nlohmann::json>(nlohmann::json::parse(replyText));
    message.reply = std::move(reply);
    message.replied = true;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

NetworkHandler::NetworkHandler(DataHandler* app, std::string baseUrl)
    : app(app), baseUrl(std::move(baseUrl)), link(std::make_shared<NetworkLink>()) {}

NetworkHandler::~NetworkHandler() {
  {
    std::lock_guard hold(link->stateMutex);
    link->stopping = true;
  }
  link->stateChanged.notify_all();
  // Threads waiting for their turn or a retry wake at once. One in an exchange is given a moment,
  // then its connection is cut so that it does not run into a time-out.
  std::unique_lock hold(link->stateMutex);
  while (!link->stateChanged.wait_for(hold, std::chrono::milliseconds(100), [this] { return link->liveWorkers == 0; })) {
    hold.unlock();
    if (link->client) link->client->stop();
    hold.lock();
  }
  hold.unlock();
  for (NetMsg* message : inFlight) delete message;
}

void NetworkHandler::SetRetryWait(RetryWait wait) {
  std::lock_guard hold(link->stateMutex);
  link->retryWait = std::move(wait);
}

ssl_ctx_st* NetworkHandler::TlsContext() const {
  std::lock_guard hold(link->clientMutex);
  return link->client ? link->client->ssl_context() : nullptr;
}

void NetworkHandler::Init() {
  turn = 0;
  std::unique_ptr<httplib::SSLClient> client;
  std::string failure;
  try {
    client = CreateClient(baseUrl);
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

bool NetworkHandler::Send(NetMsg* message, bool ordered) {
  {
    std::lock_guard hold(message->lock);
    message->released = false;
    if (ordered) message->sequence = issued.fetch_add(1);  // the new count minus one
  }
  link->WorkerStarted();
  try {
    std::thread(SendWorker, link, message).detach();
  } catch (const std::system_error&) {
    // No thread for this attempt: it fails at once, like an unreachable service, and the callback
    // decides whether another one follows.
    link->WorkerEnded();
    link->failuresInARow.fetch_add(1);
    std::lock_guard hold(message->lock);
    message->lastAttemptFailed = true;
    message->done = true;
  }
  inFlight.push_back(message);
  return true;
}

void NetworkHandler::SendWorker(std::shared_ptr<NetworkLink> link, NetMsg* message) {
  // Declared before the message lock so that the handler learns of the end only once the message
  // is free again.
  struct Leaving {
    NetworkLink& link;
    ~Leaving() { link.WorkerEnded(); }
  } leaving{*link};

  std::unique_lock hold(message->lock);
  while (message->sequence != -1 && !message->released) {
    hold.unlock();
    if (!link->Pause(kTurnPoll)) return;
    hold.lock();
  }
  // The backoff is waited here, with the message held: Pump skips a busy message without waiting,
  // and the ordered stream cannot move past it, since `turn` moves only when it completes.
  if (message->lastAttemptFailed && !link->WaitBeforeRetry(RetryDelay(link->failuresInARow.load()))) return;

  const bool usable = Exchange(*link, *message);
  if (usable) {
    link->failuresInARow.store(0);
  } else {
    link->failuresInARow.fetch_add(1);
  }
  message->lastAttemptFailed = !usable;
  message->done = true;
}

bool NetworkHandler::Pump() {
  int waiting = 0;
  for (std::size_t index = 0; index < inFlight.size();) {
    NetMsg* message = inFlight[index];
    std::unique_lock hold(message->lock, std::try_to_lock);
    if (!hold.owns_lock()) {  // its thread is sending it, or looking at its flags: next pass
      ++index;
      continue;
    }
    if (!message->done) {
      if (message->sequence == turn.load()) {
        message->released = true;
      } else {
        ++waiting;
      }
      ++index;
      continue;
    }
    if (message->callback) message->callback(message, app);
    message->released = false;
    const bool completed = message->done;
    hold.unlock();
    inFlight.erase(inFlight.begin() + static_cast<std::ptrdiff_t>(index));  // the next one moves here
    if (completed) {
      if (message->sequence != -1 && message->sequence == turn.load()) ++turn;
      delete message;
    } else {
      // Goes to the end with its sequence number: a failed ordered message is tried again at its
      // turn, before any later ordered message.
      Send(message, false);
    }
  }
  if (waiting >= 2) {
    app->SetStatus(Neutral, u"送信が送れています。現在、メッセージ" + Decimal(waiting) + u"個が送信中・・・");
    return false;
  }
  return true;
}
