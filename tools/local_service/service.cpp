/*
 * Runs a local HTTPS service that answers the client's record messages, keeps a record of each
 * request and event, and can inject faults. Server handler threads call Impl::Answer, which parses
 * the body without the lock. It then takes `mutex` to number the request, choose the reply, apply
 * any fault rule and append the record to memory and the record file. A supervisor thread started
 * by Start polls every 20 ms, closes and reopens the server for refuse windows, and ends the
 * service at maxSeconds or after Stop. Readers such as Records and WaitForRequests take the same
 * mutex, and `changed` wakes waiters on each appended record and when the service finishes.
 */
#include "tools/local_service/service.h"

#include <cstdio>
#include <random>

#include "tests/support/https_test_server.h"
#include "tools/local_service/records.h"
#include "wire/record_kind.h"

namespace local_service {
namespace {

using test_https::HttpsTestServer;
using test_https::RecordedRequest;
using test_https::TestReply;

// Reply bodies in the shape the client reads: {"status":"ok" or "err","msg":...}.
std::string Ok(const std::string& msg) { return nlohmann::json{{"status", "ok"}, {"msg", msg}}.dump(); }
std::string Err(const std::string& msg) { return nlohmann::json{{"status", "err"}, {"msg", msg}}.dump(); }

// Builds an id from "LS", the session count in four digits, a dash and eight hex digits from the
// low 32 bits of one random draw; number 3 gives "LS0003-" plus those digits. The generator is
// seeded once, and Answer calls this only while holding `mutex`.
std::string NewSessionId(int number) {
  static std::mt19937_64 random{std::random_device{}()};
  char id[40];
  std::snprintf(id, sizeof id, "LS%04d-%08llx", number, static_cast<unsigned long long>(random() & 0xffffffffULL));
  return id;
}

}  // namespace

struct Service::Impl {
  Options options;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  FaultPlan plan;
  std::vector<nlohmann::json> records;
  std::FILE* file = nullptr;
  // Numbers request records from 1 in the order they are appended; sessionCount numbers issued
  // session ids the same way.
  int requestCount = 0;
  int sessionCount = 0;
  // Holds every session id issued this run. Info, Stop and End requests that carry another id get
  // a note but are not refused.
  std::set<std::string> sessions;
  // stopping is set once, by Stop or by the time limit. finished is set only after the supervisor
  // has closed everything, and started only after Start succeeds.
  bool stopping = false;
  bool finished = false;
  bool started = false;
  std::string stopReason;

  std::unique_ptr<HttpsTestServer> server;  // supervisor thread only (and Start, before it runs)
  std::thread supervisor;
  std::mutex joining;  // Stop and WaitUntilStopped may both want to join the supervisor

  // A thread cannot join itself, so this does nothing on the supervisor thread. `joining` keeps
  // two callers from joining at once, and once the thread is joined it is no longer joinable, so
  // later calls return at once.
  void JoinSupervisor() {
    std::lock_guard hold(joining);
    if (supervisor.joinable() && supervisor.get_id() != std::this_thread::get_id()) supervisor.join();
  }

  // plan is declared after options, so it is built from the options already moved in.
  explicit Impl(Options given) : options(std::move(given)), plan(options.faults) {}

  // Seconds since `start`, which Start resets just before listening, so record times count from
  // then.
  double Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  // Under `mutex`.
  void Append(nlohmann::json record) {
    if (file != nullptr) {
      const std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
      std::fwrite(line.data(), 1, line.size(), file);
      std::fflush(file);
    }
    if (options.onRecord) options.onRecord(record);
    records.push_back(std::move(record));
    changed.notify_all();
  }

  // The time is taken before the lock, then the event is appended like any request record.
  void Event(const std::string& name, nlohmann::json extra = nlohmann::json::object()) {
    extra["event"] = name;
    extra["t"] = Elapsed();
    std::lock_guard hold(mutex);
    Append(std::move(extra));
  }

  // An exception from the server constructor becomes the error text and a null result. With port 0
  // the port that was chosen is stored, so reopening after a refuse window listens on the same
  // port and BaseUrl stays right.
  std::unique_ptr<HttpsTestServer> Listen(std::string& error) {
    try {
      auto made = std::make_unique<HttpsTestServer>(test_https::ServerCertificate::Trusted,
                                                    test_https::ServerTls::Modern, options.port);
      made->SetHandler([this](const RecordedRequest& request) { return Answer(request); });
      if (options.port == 0) options.port = made->Port();  // Start only: later listens reuse it
      return made;
    } catch (const std::exception& failure) {
      error = failure.what();
      return nullptr;
    }
  }

  TestReply Answer(const RecordedRequest& request) {
    const double t = Elapsed();
    nlohmann::json record;
    record["t"] = t;
    record["conn"] = request.remotePort;
    record["method"] = request.method;
    record["path"] = request.path;
    // Only the readable copy of each header value is kept, as a [name, value] pair in arrival
    // order.
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& [name, value] : request.headers) {
      nlohmann::json pair = nlohmann::json::object();
      PutBytes(pair, "v", value);
      headers.push_back({name, pair["v"]});
    }
    record["headers"] = headers;
    const std::string contentType = request.Header("Content-Type");
    record["content_type"] = contentType;
    PutBytes(record, "raw", request.body);

    std::vector<std::string> notes;
    std::string type, key, session;
    // This is a prefix test, so "application/json; charset=utf-8" counts as JSON. Any other
    // content type, or none, is read as a form.
    if (contentType.rfind("application/json", 0) == 0) {
      nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
      if (body.is_discarded()) {
        record["json_error"] = "does not parse";
      } else {
        if (body.is_object()) {
          // type, key and session are taken only from string members of a JSON object.
          if (body.contains("type") && body["type"].is_string()) type = body["type"];
          if (body.contains("key") && body["key"].is_string()) key = body["key"];
          if (body.contains("session") && body["session"].is_string()) session = body["session"];
        }
        record["json"] = std::move(body);
      }
    } else {
      nlohmann::json form = nlohmann::json::object();
      nlohmann::json formHex = nlohmann::json::object();
      for (const auto& [name, value] : ParseForm(request.body, notes)) {
        // When a form field repeats, the later value replaces the earlier one in the record and in
        // type, key and session, and a note is added.
        if (form.contains(name)) notes.push_back("field '" + name + "' given twice");
        nlohmann::json holder = nlohmann::json::object();
        PutBytes(holder, "v", value);
        form[name] = holder["v"];
        if (holder.contains("v_hex")) formHex[name] = holder["v_hex"];
        // type, key and session take the exact bytes, not the readable copy.
        if (name == "type") type = value;
        if (name == "key") key = value;
        if (name == "session") session = value;
      }
      record["form"] = std::move(form);
      if (!formHex.empty()) record["form_hex"] = std::move(formHex);
    }
    if (!type.empty()) record["type"] = type;

    TestReply reply;
    // The lock is held from here on. `n` is assigned under it, so numbers follow the order in
    // which records are appended.
    std::lock_guard hold(mutex);
    record["n"] = ++requestCount;
    const bool badKey = options.badKeys.count(key) > 0;
    const std::optional<RecordKind> kind = KindNamed(type);
    // A missing or unknown type gets err "unknown_type".
    if (!kind) {
      notes.push_back("unknown type");
      reply.body = Err("unknown_type");
    } else {
      switch (*kind) {
        case RecordKind::Keycheck:
          reply.body = badKey ? Err("key_fail") : Ok("login_ok");
          break;
        case RecordKind::NewSession:
          if (badKey) {
            reply.body = Err("key_fail");
          } else {
            const std::string id = NewSessionId(++sessionCount);
            sessions.insert(id);
            reply.body = Ok(id);
          }
          break;
        case RecordKind::Info:
        case RecordKind::Stop:
        case RecordKind::End:
          // An unknown session is only noted. Unless the key is bad, the reply is ok with the type
          // plus "_ok", so "stop" gets "stop_ok".
          if (!sessions.count(session)) notes.push_back("unknown session");
          reply.body = badKey ? Err("key_fail") : Ok(type + "_ok");
          break;
      }
    }
    // A wrong method or path is only noted; the reply stays as chosen.
    if (request.method != "POST" || request.path != "/api/apisend") notes.push_back("not POST /api/apisend");

    // A fault rule for this type and time overrides the reply chosen above. Status500 and NotJson
    // replace the whole reply, and Code and Status replace only the body. Slow keeps the reply and
    // adds a delay (2.5 s gives 2500 ms), Cut keeps it and sets cut, and Refuse leaves it
    // unchanged.
    if (const FaultRule* fault = plan.TakeReplyFault(type, t)) {
      record["fault"] = fault->written;
      switch (fault->kind) {
        case FaultRule::Kind::Status500:
          reply = TestReply(500, "Internal Server Error", "text/plain");
          break;
        case FaultRule::Kind::NotJson:
          reply = TestReply(200, "<html><body>maintenance</body></html>", "text/html");
          break;
        case FaultRule::Kind::Slow:
          reply.delay = std::chrono::milliseconds(static_cast<long long>(fault->slowSeconds * 1000));
          break;
        case FaultRule::Kind::Code:
          reply.body = Err(fault->code);
          break;
        case FaultRule::Kind::Status:
          reply.body = nlohmann::json{{"status", fault->code}}.dump();
          break;
        case FaultRule::Kind::Cut:
          reply.cut = true;  // the record keeps the answer the service gave and the client never heard
          break;
        case FaultRule::Kind::Refuse:
          break;
      }
    }
    // Each answered request is reported to the plan, whether or not a fault was taken.
    plan.Answered(type, t);
    // The reply recorded is the one built here, even when the connection is cut.
    record["reply"] = {{"status", reply.status}, {"body", reply.body}};
    if (!notes.empty()) record["notes"] = notes;
    Append(std::move(record));
    return reply;
  }

  // Opens and closes the port as the refuse windows say, and ends the service when its time is up.
  // An outage lasts its whole window from the moment the port is really closed: closing waits for
  // the connections still open (a kept-alive one may be served meanwhile), which takes up to the
  // server's keep-alive time.
  void Supervise() {
    bool refusing = false;
    double reopenAt = 0;
    std::string listenError;
    for (;;) {
      std::unique_lock hold(mutex);
      // Wakes at least every 20 ms, and at once when stopping is set.
      changed.wait_for(hold, std::chrono::milliseconds(20), [this] { return stopping; });
      const double t = Elapsed();
      if (!stopping && t >= options.maxSeconds) {
        stopping = true;
        stopReason = "time is up after " + std::to_string(static_cast<int>(options.maxSeconds)) + " s";
      }
      if (stopping) break;
      // refuseNow is true only on the tick that enters a window. outage is what remains of the
      // window at that moment: a window ending at 30 s seen at 27 s gives 3 s.
      const bool refuseNow = !refusing && plan.RefusingAt(t);
      const double outage = refuseNow ? plan.RefuseEndAfter(t) - t : 0;
      hold.unlock();
      // The server's destructor waits for its handlers, which take `mutex`: never hold it here.
      if (refuseNow) {
        refusing = true;
        server.reset();
        // reopenAt counts from after the close, so the port stays shut for the whole outage even
        // when closing had to wait.
        reopenAt = Elapsed() + outage;
        Event("refuse_start");
      } else if (refusing && Elapsed() >= reopenAt) {
        // A failed listen is tried again on each later tick until it succeeds.
        server = Listen(listenError);
        if (server) {
          refusing = false;
          Event("refuse_end");
        }
      }
    }
    // Once the server is gone no handler runs, so the stopped event is the last record.
    server.reset();
    std::string reason;
    {
      std::lock_guard hold(mutex);
      reason = stopReason;
    }
    Event("stopped", {{"reason", reason}});
    std::lock_guard hold(mutex);
    // The file is closed, finished is set and waiters are woken together under the lock.
    if (file != nullptr) std::fclose(file);
    file = nullptr;
    finished = true;
    changed.notify_all();
  }
};

Service::Service(Options options) : impl(std::make_unique<Impl>(std::move(options))) {}

Service::~Service() { Stop("destroyed"); }

bool Service::Start(std::string& error) {
  if (impl->started) {
    error = "already started";
    return false;
  }
  // Written as !(x > 0) so that NaN is rejected too; the limit makes sure the supervisor ends on
  // its own.
  if (!(impl->options.maxSeconds > 0)) {
    error = "the service needs a time limit (max seconds > 0)";
    return false;
  }
  if (!impl->options.recordPath.empty()) {
    // Mode "wb" truncates an existing record file.
    impl->file = std::fopen(impl->options.recordPath.c_str(), "wb");
    if (impl->file == nullptr) {
      error = "cannot write " + impl->options.recordPath;
      return false;
    }
  }
  impl->start = std::chrono::steady_clock::now();
  impl->server = impl->Listen(error);
  // A failed listen leaves started false and the file closed, so Start can be called again.
  if (!impl->server) {
    if (impl->file != nullptr) std::fclose(impl->file);
    impl->file = nullptr;
    return false;
  }
  // started is set before the started event is logged. The supervisor thread starts last, once the
  // server and file are in place.
  impl->started = true;
  impl->Event("started", {{"port", impl->options.port}});
  impl->supervisor = std::thread([this] { impl->Supervise(); });
  return true;
}

// Only the first reason is kept; later calls, the destructor's included, only wake the supervisor
// and join it. Before Start there is no supervisor, so the call returns at once.
void Service::Stop(const std::string& reason) {
  {
    std::lock_guard hold(impl->mutex);
    if (!impl->stopping) {
      impl->stopping = true;
      impl->stopReason = reason;
    }
    impl->changed.notify_all();
  }
  impl->JoinSupervisor();
}

// Returns at once if Start never succeeded. Otherwise it waits for finished, then joins so that
// the supervisor thread has ended.
void Service::WaitUntilStopped() {
  std::unique_lock hold(impl->mutex);
  impl->changed.wait(hold, [this] { return impl->finished || !impl->started; });
  hold.unlock();
  impl->JoinSupervisor();
}

// Uses the stored port, which is the real one once Start has listened.
std::string Service::BaseUrl() const { return "https://localhost:" + std::to_string(impl->options.port); }

const std::string& Service::CaPem() { return test_https::TestCaPem(); }
const std::string& Service::CaDer() { return test_https::TestCaDer(); }

// Returns a copy of every record, events included, taken under the lock.
std::vector<nlohmann::json> Service::Records() const {
  std::lock_guard hold(impl->mutex);
  return impl->records;
}

std::vector<nlohmann::json> Service::Requests() const {
  std::lock_guard hold(impl->mutex);
  std::vector<nlohmann::json> requests;
  for (const auto& record : impl->records) {
    if (!record.contains("event")) requests.push_back(record);
  }
  return requests;
}

// done is called on a fresh snapshot outside the lock, because Requests takes `mutex` itself. The
// wait wakes on any appended record, events included, or when the service finishes; on timeout or
// finish, done gets one last snapshot and its answer is returned.
bool Service::WaitForRequests(const std::function<bool(const std::vector<nlohmann::json>&)>& done,
                              std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done(Requests())) return true;
    std::unique_lock hold(impl->mutex);
    const std::size_t seen = impl->records.size();
    if (!impl->changed.wait_until(hold, deadline, [&] { return impl->records.size() != seen || impl->finished; })) {
      hold.unlock();
      return done(Requests());
    }
    if (impl->finished) {
      hold.unlock();
      return done(Requests());
    }
  }
}

double Service::Elapsed() const { return impl->Elapsed(); }

// Taken under `mutex` because Answer reads the plan under it; a new rule applies from the next
// request that reaches the lock.
void Service::AddFault(const FaultRule& rule) {
  std::lock_guard hold(impl->mutex);
  impl->plan.Add(rule);
}

// Bad keys are read under the same lock in Answer, so a key added here is refused from the next
// request on.
void Service::AddBadKey(const std::string& key) {
  std::lock_guard hold(impl->mutex);
  impl->options.badKeys.insert(key);
}

}  // namespace local_service
