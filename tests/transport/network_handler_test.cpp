#include "transport/network_handler.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/data_handler.h"
#include "core/log.h"
#include "transport/tls_client.h"
#include "tests/support/held_service.h"
#include "tests/support/https_test_server.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_https::Gate;
using test_https::HttpsTestServer;
using test_https::RecordedRequest;
using test_https::ServerCertificate;
using test_https::ServerTls;
using test_https::TestReply;

constexpr auto kPatience = 20s;  // a bound for waits that end as soon as things happen

TestReply Ok() { return TestReply{}; }
TestReply Status500() { return TestReply{500, R"({"status":"ok","msg":""})"}; }

// The form field "type" of a request; our test messages carry their name there.
std::string NameOf(const RecordedRequest& request) {
  const std::string prefix = "type=";
  return request.body.rfind(prefix, 0) == 0 ? request.body.substr(prefix.size()) : request.body;
}

std::vector<std::string> NamesOf(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> names;
  for (const RecordedRequest& request : requests) names.push_back(NameOf(request));
  return names;
}

// What a callback saw, in the order Pump ran the callbacks.
struct Completion {
  std::string name;
  bool replied;
  std::int32_t sequence;
  bool operator==(const Completion&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Completion& c) {
  return out << "{" << c.name << ", replied " << c.replied << ", seq " << c.sequence << "}";
}

// A retry wait the handler asked for.
struct Wait {
  std::chrono::milliseconds duration;
  std::size_t requestsBefore;  // requests the server had seen when it began
  bool operator==(const Wait&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Wait& w) {
  return out << "{" << w.duration.count() << " ms after " << w.requestsBefore << " requests}";
}

// Records every retry backoff a handler chooses, and lets the retry go at once.
class RecordedRetryWaits {
 public:
  std::function<std::chrono::milliseconds(std::chrono::milliseconds)> Seam() {
    return [this](std::chrono::milliseconds duration) {
      std::lock_guard hold(mutex);
      waits.push_back(duration);
      return std::chrono::milliseconds(0);
    };
  }
  std::vector<std::chrono::milliseconds> Waits() const {
    std::lock_guard hold(mutex);
    return waits;
  }

 private:
  mutable std::mutex mutex;
  std::vector<std::chrono::milliseconds> waits;
};

using Seams = NetworkHandler::Seams;

class NetworkHandlerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(test_https::TrustTestCa()); }

  // A handler for `url` with the real TLS client (kept in `tls`), initialised. Its retry waits are
  // instant and recorded in `waits` unless `seams` says otherwise.
  NetworkHandler& Connect(const std::string& url, Seams seams = {}) {
    tls = nullptr;
    seams.makeClient = [this](const std::string& baseUrl) {
      std::unique_ptr<TlsClient> client = TlsClient::Create(baseUrl);
      tls = client.get();
      return std::unique_ptr<HttpsClient>(std::move(client));
    };
    if (!seams.retryDelay) seams.retryDelay = waits.Seam();
    handler = std::make_unique<NetworkHandler>(&app, url, std::move(seams));
    handler->Init();
    return *handler;
  }

  // A message named `name` (its form is "type=name"). Its callback records what it saw and asks for
  // another attempt when no usable reply came, unless `retry` is false.
  std::unique_ptr<NetMsg> Message(const std::string& name, bool retry = true) {
    auto callback = [this, name, retry](NetMsg* message, DataHandler* data) {
      EXPECT_EQ(data, &app);
      completions.push_back({name, message->replied, message->sequence});
      completedCount.fetch_add(1);
      if (!message->replied && retry) message->done = false;
    };
    return std::make_unique<NetMsg>(FormFields{{"type", name}}, std::move(callback));
  }

  // A "keycheck" carrying `key`, tried again until it has a usable reply (see Message): the key
  // must never reach error.log.
  std::unique_ptr<NetMsg> KeycheckCarrying(const std::string& key) {
    std::unique_ptr<NetMsg> keycheck = Message("keycheck");
    keycheck->params.emplace("key", key);
    return keycheck;
  }

  // Pumps as the main loop does until `done` holds; false when it did not within kPatience.
  template <class Predicate>
  bool PumpUntil(Predicate done) {
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > giveUp) return false;
      handler->Pump();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  void PumpFor(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
      handler->Pump();
      std::this_thread::sleep_for(1ms);
    }
  }

  // The ERROR entries of error.log, each as its text after "[ERROR] " (the first line).
  std::vector<std::string> ErrorEntries() const {
    std::vector<std::string> entries;
    const std::string log = folder.ReadFile("error.log");
    const std::string tag = "[ERROR] ";
    for (std::size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) {
      const std::size_t start = at + tag.size();
      entries.push_back(log.substr(start, log.find("\r\n", start) - start));
    }
    return entries;
  }

  std::size_t Replied() const {
    std::size_t count = 0;
    for (const Completion& c : completions) count += c.replied ? 1 : 0;
    return count;
  }

  ScopedWorkingFolder folder;  // error.log of the handler's failure entries
  DataHandler app;
  HttpsTestServer server;  // outlives the handler: the handler's connection closes first
  RecordedRetryWaits waits;
  TlsClient* tls = nullptr;  // the handler's client, once made
  std::vector<Completion> completions;  // main thread only
  std::atomic<int> completedCount{0};   // for the server's threads
  std::unique_ptr<NetworkHandler> handler;
};

TEST_F(NetworkHandlerTest, OrderedMessagesGoStrictlyInHandOverOrderEvenWhenTheFirstIsSlow) {
  Gate firstMayAnswer;
  std::atomic<int> completedWhenSecondArrived{-1};
  server.SetHandler([&](const RecordedRequest& request) {
    if (NameOf(request) == "A") firstMayAnswer.Wait(kPatience);
    if (NameOf(request) == "B") completedWhenSecondArrived = completedCount.load();
    return Ok();
  });
  NetworkHandler& network = Connect(server.BaseUrl());

  for (const char* name : {"A", "B", "C"}) EXPECT_TRUE(network.Send(Message(name), true));
  EXPECT_EQ(network.issued.load(), 3);
  ASSERT_TRUE(PumpUntil([&] { return server.RequestCount() == 1; }));
  PumpFor(300ms);  // B and C must not go while A's exchange is under way
  EXPECT_EQ(NamesOf(server.Requests()), (std::vector<std::string>{"A"}));

  firstMayAnswer.Open();
  ASSERT_TRUE(PumpUntil([&] { return completions.size() == 3; }));
  EXPECT_EQ(NamesOf(server.Requests()), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(completions, (std::vector<Completion>{{"A", true, 0}, {"B", true, 1}, {"C", true, 2}}));
  EXPECT_EQ(completedWhenSecondArrived.load(), 1) << "B went out before A's callback had completed A";
  EXPECT_EQ(network.turn.load(), 3);
  EXPECT_TRUE(network.inFlight.empty());
}

TEST_F(NetworkHandlerTest, FailedOrderedMessageKeepsItsNumberAndGoesBeforeLaterOnes) {
  std::atomic<int> attemptsOfA{0};
  server.SetHandler([&](const RecordedRequest& request) {
    if (NameOf(request) == "A" && attemptsOfA.fetch_add(1) < 2) return Status500();
    return Ok();
  });
  NetworkHandler& network = Connect(server.BaseUrl());

  network.Send(Message("A"), true);
  network.Send(Message("B"), true);
  ASSERT_TRUE(PumpUntil([&] { return Replied() == 2; }));

  EXPECT_EQ(NamesOf(server.Requests()), (std::vector<std::string>{"A", "A", "A", "B"}));
  EXPECT_EQ(completions, (std::vector<Completion>{{"A", false, 0}, {"A", false, 0}, {"A", true, 0}, {"B", true, 1}}));
  EXPECT_EQ(network.turn.load(), 2);
  EXPECT_EQ(network.issued.load(), 2) << "a retry must not take a new number";
  EXPECT_EQ(waits.Waits(), (std::vector<std::chrono::milliseconds>{500ms, 1000ms}));
}

TEST_F(NetworkHandlerTest, UnorderedMessageOvertakesOrderedOnesWaitingBehindAFailingHead) {
  std::atomic<bool> headFails{true};
  server.SetHandler([&](const RecordedRequest& request) {
    return NameOf(request) == "A" && headFails ? Status500() : Ok();
  });
  NetworkHandler& network = Connect(server.BaseUrl());

  network.Send(Message("A"), true);
  network.Send(Message("B"), true);
  ASSERT_TRUE(PumpUntil([&] { return server.RequestCount() >= 2; }));  // A has failed at least once
  network.Send(Message("U"), false);
  ASSERT_TRUE(PumpUntil([&] { return Replied() == 1; }));
  // The one reply so far is U's; a failed attempt of A may complete in the same pump, after it.
  const auto reply = std::find_if(completions.begin(), completions.end(), [](const Completion& c) { return c.replied; });
  EXPECT_EQ(*reply, (Completion{"U", true, -1}));
  const auto beforeRecovery = NamesOf(server.Requests());
  EXPECT_EQ(std::count(beforeRecovery.begin(), beforeRecovery.end(), "B"), 0);

  headFails = false;
  ASSERT_TRUE(PumpUntil([&] { return Replied() == 3; }));
  const auto names = NamesOf(server.Requests());
  EXPECT_EQ(names.back(), "B");
  EXPECT_EQ(std::count(names.begin(), names.end(), "B"), 1);
  EXPECT_EQ(network.turn.load(), 2);
}

TEST_F(NetworkHandlerTest, UnusableRepliesEndWithoutReplyLikeARefusedConnection) {
  HttpsTestServer closed;
  const std::string closedUrl = closed.BaseUrl();
  closed.Stop();  // its port now refuses connections

  struct Case {
    const char* name;
    TestReply reply;
    bool refused;
    bool usable;
  } cases[] = {
      {"status 500 with a JSON body", Status500(), false, false},
      {"status 200, body not JSON", TestReply{200, "<html>ok</html>", "text/html"}, false, false},
      {"status 200, empty body", TestReply{200, "", "application/json"}, false, false},
      {"status 204", TestReply{204, "", "application/json"}, false, false},
      {"refused connection", TestReply{}, true, false},
      {"status 200 with JSON (control)", TestReply{200, R"({"status":"ok","msg":"m"})"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.SetHandler([&](const RecordedRequest&) { return c.reply; });
    NetworkHandler& network = Connect(c.refused ? closedUrl : server.BaseUrl());
    std::unique_ptr<json> reply;
    bool replied = true;
    network.Send(std::make_unique<NetMsg>(FormFields{{"type", "info"}},
                                          [&](NetMsg* message, DataHandler*) {
                                            replied = message->replied;
                                            reply = std::move(message->reply);
                                          }),
                 false);
    ASSERT_TRUE(PumpUntil([&] { return network.inFlight.empty(); }));
    EXPECT_EQ(replied, c.usable);
    if (c.usable) {
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(*reply, json::parse(c.reply.body));
    } else {
      EXPECT_EQ(reply, nullptr);
    }
    handler.reset();
  }
}

TEST_F(NetworkHandlerTest, JsonBodyThatIsNotUtf8FailsTheAttemptBeforeAnythingIsSent) {
  NetworkHandler& network = Connect(server.BaseUrl());
  auto message = Message("stop", false);
  message->body = std::make_unique<json>(json{{"type", "stop"}, {"session", "\xFF"}});
  network.Send(std::move(message), true);
  ASSERT_TRUE(PumpUntil([&] { return completions.size() == 1; }));
  EXPECT_EQ(completions[0], (Completion{"stop", false, 0}));
  EXPECT_EQ(server.RequestCount(), 0u);
}

// Pump says when two or more ordered messages wait for their turn, and how many; the status line
// is the caller's to write (tests/app/send_backlog_test.cpp).
TEST_F(NetworkHandlerTest, PumpReportsTheBacklogOnceTwoOrMoreWaitAndLeavesTheStatusLineAlone) {
  Gate headMayAnswer;
  server.SetHandler([&](const RecordedRequest& request) {
    if (NameOf(request) == "A") headMayAnswer.Wait(kPatience);
    return Ok();
  });
  NetworkHandler& network = Connect(server.BaseUrl());

  // One waiting behind a slow head: no backlog.
  app.statusLine.Set(Acquiring, u"取得中 - test");
  network.Send(Message("A"), true);
  network.Send(Message("B"), true);
  ASSERT_TRUE(PumpUntil([&] { return server.RequestCount() == 1; }));
  for (int pass = 0; pass < 50; ++pass) {
    EXPECT_TRUE(network.Pump()) << "pass " << pass;
    EXPECT_EQ(network.Backlog(), 1) << "pass " << pass;
    std::this_thread::sleep_for(1ms);
  }

  // Three waiting: every pass says so while the head is held.
  network.Send(Message("C"), true);
  network.Send(Message("D"), true);
  for (int pass = 0; pass < 50; ++pass) {
    EXPECT_FALSE(network.Pump()) << "pass " << pass;
    EXPECT_EQ(network.Backlog(), 3) << "pass " << pass;
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(app.statusLine.status_kind.load(), Acquiring);
  EXPECT_EQ(app.statusLine.status_text.Get(), u"取得中 - test");

  headMayAnswer.Open();
  ASSERT_TRUE(PumpUntil([&] { return completions.size() == 4; }));
  EXPECT_EQ(NamesOf(server.Requests()), (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_TRUE(network.Pump());
  EXPECT_EQ(network.Backlog(), 0);
}

TEST_F(NetworkHandlerTest, KeycheckFormGoesOutByteForByte) {
  NetworkHandler& network = Connect(server.BaseUrl());
  const std::string key = std::string("a b&c=d+e/%-_.!~*'()Zz09\xE3\x81\x82") + std::string("\0x", 2);
  network.Send(std::make_unique<NetMsg>(FormFields{{"type", "keycheck"}, {"key", key}}, nullptr), false);
  ASSERT_TRUE(server.WaitForRequests(1, kPatience));

  const RecordedRequest request = server.Requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/apisend");
  EXPECT_EQ(request.body, "key=a%20b%26c%3Dd%2Be%2F%25-_.!~*'()Zz09%E3%81%82%00x&type=keycheck");
  EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(request.Header("Content-Length"), std::to_string(request.body.size()));
  EXPECT_EQ(request.Header("Accept"), "*/*");
  EXPECT_EQ(request.Header("Host"), "localhost:" + std::to_string(server.Port()));
  // Only what the client adds by itself: no authorisation, no header of our own, no compression.
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) {
    names.push_back(name);
    EXPECT_EQ(value.find("a b"), std::string::npos) << name << " carries the key";
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Accept", "Content-Length", "Content-Type", "Host", "User-Agent"}));
}

TEST_F(NetworkHandlerTest, FormNamesGoAsTheyAreInNameOrderAndValuesEncoded) {
  struct Case {
    FormFields fields;
    std::string body;
  } cases[] = {
      {{{"type", "new_session"}, {"train_num", std::string("1234M\0\0", 7)}, {"key", "k"}, {"line", "3"},
        {"last_station", "-1"}, {"version", "1.0.19"}},
       "key=k&last_station=-1&line=3&train_num=1234M%00%00&type=new_session&version=1.0.19"},
      {{{"dist", "99999.000000"}, {"b c", "x y"}}, "b c=x%20y&dist=99999.000000"},
      {{{"session", ""}}, "session="},
  };
  NetworkHandler& network = Connect(server.BaseUrl());
  for (const Case& c : cases) network.Send(std::make_unique<NetMsg>(c.fields, nullptr), false);
  ASSERT_TRUE(server.WaitForRequests(std::size(cases), kPatience));
  std::vector<std::string> bodies;
  for (const RecordedRequest& request : server.Requests()) bodies.push_back(request.body);
  std::sort(bodies.begin(), bodies.end());  // unordered messages may go in any order
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(c.body);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(bodies, expected);
}

TEST_F(NetworkHandlerTest, StopRecordGoesAsCompactJson) {
  NetworkHandler& network = Connect(server.BaseUrl());
  json record = {{"type", "stop"},
                 {"key", "k"},
                 {"session", "セッション"},
                 {"stop_type", 1},
                 {"dist", -1.5},
                 {"station", 12},
                 {"max_speed", 72.0},
                 {"time", {{"depart", ""}, {"arrive", "14:5:9"}}},
                 {"fails", {{"overspeed", 0.0}, {"kinkyu", false}, {"overrun", true}}},
                 {"speed_limit", {{"min", 999}, {"max", 0}}},
                 {"stopgraph", json::array({{{"distance", 100.0}, {"mascon", -9}, {"speed", 12.25}}})}};
  auto message = std::make_unique<NetMsg>(FormFields{}, nullptr);
  message->body = std::make_unique<json>(std::move(record));
  network.Send(std::move(message), true);
  ASSERT_TRUE(PumpUntil([&] { return network.inFlight.empty(); }));
  ASSERT_EQ(server.RequestCount(), 1u);

  const RecordedRequest request = server.Requests()[0];
  EXPECT_EQ(request.body,
            R"({"dist":-1.5,"fails":{"kinkyu":false,"overrun":true,"overspeed":0.0},"key":"k","max_speed":72.0,)"
            R"("session":"セッション","speed_limit":{"max":0,"min":999},"station":12,"stop_type":1,)"
            R"("stopgraph":[{"distance":100.0,"mascon":-9,"speed":12.25}],"time":{"arrive":"14:5:9","depart":""},)"
            R"("type":"stop"})");
  EXPECT_EQ(request.Header("Content-Type"), "application/json");
  EXPECT_EQ(request.Header("Authorization"), "");
}

TEST_F(NetworkHandlerTest, OneConnectionIsKeptAliveForEveryRequest) {
  NetworkHandler& network = Connect(server.BaseUrl());
  for (const char* name : {"A", "B", "C"}) network.Send(Message(name), true);
  ASSERT_TRUE(PumpUntil([&] { return completions.size() == 3; }));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].remotePort, requests[0].remotePort);
  EXPECT_EQ(requests[2].remotePort, requests[0].remotePort);
}

// Every case must end in a refused handshake: the server never sees a request, so the key never
// leaves the program, however often the message is tried again; the streak of failed attempts
// explains itself in one error.log entry with the reason, never the key.
TEST_F(NetworkHandlerTest, ServerThatCannotBeTrustedNeverSeesARequestAndTheStreakSaysWhy) {
  struct Case {
    const char* name;
    ServerCertificate certificate;
    ServerTls tls;
    std::string reason;
  } cases[] = {
      {"signed by an untrusted root", ServerCertificate::UntrustedRoot, ServerTls::Modern,
       "the service's certificate was refused: unable to get local issuer certificate (SSLServerVerification)"},
      {"for another host name", ServerCertificate::OtherHost, ServerTls::Modern,
       "the service's certificate was refused: hostname mismatch (SSLServerVerification)"},
      {"expired", ServerCertificate::Expired, ServerTls::Modern,
       "the service's certificate was refused: certificate has expired (SSLServerVerification)"},
      {"self-signed", ServerCertificate::SelfSigned, ServerTls::Modern,
       "the service's certificate was refused: self-signed certificate (SSLServerVerification)"},
      {"only TLS 1.0 and 1.1", ServerCertificate::Trusted, ServerTls::LegacyOnly, "the TLS handshake failed: "},
      // Regression: cpp-httplib accepted a certificate from a trusted CA when only its common name
      // named the host beside another host's subjectAltName, or when its subjectAltName was a bare "*".
      {"naming the host only in its common name", ServerCertificate::OtherHostLocalhostCommonName,
       ServerTls::Modern, "the service's certificate was refused: hostname mismatch (SSLServerVerification)"},
      {"naming the host by a bare wildcard", ServerCertificate::BareWildcard, ServerTls::Modern,
       "the service's certificate was refused: hostname mismatch (SSLServerVerification)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("error.log");
    completions.clear();
    HttpsTestServer untrusted(c.certificate, c.tls);
    NetworkHandler& network = Connect(untrusted.BaseUrl());
    network.Send(KeycheckCarrying("secret-key"), false);
    ASSERT_TRUE(PumpUntil([&] { return completions.size() >= 3; }));
    handler.reset();
    EXPECT_EQ(Replied(), 0u);
    EXPECT_EQ(untrusted.RequestCount(), 0u);
    const auto entries = ErrorEntries();
    ASSERT_EQ(entries.size(), 1u) << testing::PrintToString(entries);
    EXPECT_EQ(entries[0].rfind("NetworkHandler: no usable reply from the service: " + c.reason, 0), 0u) << entries[0];
    EXPECT_EQ(folder.ReadFile("error.log").find("secret-key"), std::string::npos);
  }
}

// OpenSSL 3's default security level already refuses TLS 1.0 and 1.1; the explicit floor keeps it
// so whatever the library's defaults or configuration (Debian's sets one natively, the Windows
// build reads none).
TEST_F(NetworkHandlerTest, ClientRefusesAnythingBelowTls12) {
  NetworkHandler& network = Connect(server.BaseUrl());
  (void)network;
  ASSERT_NE(tls, nullptr);
  SSL_CTX* context = tls->Context();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(SSL_CTX_get_min_proto_version(context), TLS1_2_VERSION);
}

// Control for the legacy case above: the legacy server does speak TLS 1.1 with a trusted certificate, so
// only the client's floor of TLS 1.2 keeps the request from it. The program's own client, with that
// floor (and OpenSSL's security level) lowered, gets through.
TEST_F(NetworkHandlerTest, LegacyTlsServerIsReachableByAClientThatAllowsOldVersions) {
  HttpsTestServer legacy(ServerCertificate::Trusted, ServerTls::LegacyOnly);
  const std::unique_ptr<TlsClient> permissive = TlsClient::Create(legacy.BaseUrl());
  SSL_CTX_set_security_level(permissive->Context(), 0);
  SSL_CTX_set_min_proto_version(permissive->Context(), TLS1_VERSION);
  const HttpsClient::Response result =
      permissive->Post("/api/apisend", "type=probe", "application/x-www-form-urlencoded");
  ASSERT_TRUE(result.received) << result.failure;
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(legacy.RequestCount(), 1u);
}

TEST_F(NetworkHandlerTest, RedirectIsNotFollowed) {
  HttpsTestServer elsewhere;
  server.SetHandler([&](const RecordedRequest&) {
    TestReply redirect(302, "", "text/plain");
    redirect.headers = {{"Location", elsewhere.BaseUrl() + "/api/apisend"}};
    return redirect;
  });
  NetworkHandler& network = Connect(server.BaseUrl());
  network.Send(Message("keycheck", false), false);
  ASSERT_TRUE(PumpUntil([&] { return network.inFlight.empty(); }));
  EXPECT_EQ(completions, (std::vector<Completion>{{"keycheck", false, -1}}));
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(elsewhere.RequestCount(), 0u);
  handler.reset();
}

TEST_F(NetworkHandlerTest, SlowServerAndRetryWaitNeverDelayPump) {
  Gate serverMayAnswer;
  Gate retryMayGo;
  std::atomic<bool> watchdogOpened{false};
  // Opens both gates if the test is still stuck much later: a Pump that blocked would then return,
  // and the test fails instead of hanging.
  std::jthread watchdog([&] {
    if (!retryMayGo.Wait(kPatience)) {
      watchdogOpened = true;
      serverMayAnswer.Open();
      retryMayGo.Open();
    }
  });
  struct OpenOnExit {
    Gate& a;
    Gate& b;
    ~OpenOnExit() {
      a.Open();
      b.Open();
    }
  } openOnExit{serverMayAnswer, retryMayGo};
  std::atomic<int> attemptsOfRetried{0};
  server.SetHandler([&](const RecordedRequest& request) {
    if (NameOf(request) == "slow") serverMayAnswer.Wait(kPatience * 2);
    return NameOf(request) == "retried" && attemptsOfRetried.fetch_add(1) == 0 ? Status500() : Ok();
  });
  std::atomic<int> retryWaits{0};
  NetworkHandler& network = Connect(server.BaseUrl(), Seams{.retryDelay = [&](std::chrono::milliseconds) {
                                      retryWaits.fetch_add(1);
                                      return std::chrono::milliseconds(std::chrono::hours(1));  // until the test ends the wait
                                    }});

  network.Send(Message("retried"), false);  // fails once, then waits for its retry
  ASSERT_TRUE(PumpUntil([&] { return retryWaits.load() == 1; }));
  network.Send(Message("slow"), true);
  ASSERT_TRUE(PumpUntil([&] { return server.RequestCount() == 2; }));
  network.Send(Message("later"), false);  // waits for the client behind "slow"
  for (int pass = 0; pass < 200; ++pass) {
    EXPECT_TRUE(network.Pump());
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(watchdogOpened.load()) << "Pump waited for the network or the retry wait";
  EXPECT_EQ(completions, (std::vector<Completion>{{"retried", false, -1}}));

  serverMayAnswer.Open();
  retryMayGo.Open();
  network.EndRetryWaits();
  ASSERT_TRUE(PumpUntil([&] { return Replied() == 3; }));
}

TEST_F(NetworkHandlerTest, RetriesBackOffFromHalfASecondToThirtyAndStartOverAfterASuccess) {
  std::atomic<bool> serviceDown{true};
  server.SetHandler([&](const RecordedRequest&) { return serviceDown ? Status500() : Ok(); });
  // Each wait with the number of requests the server had seen by then: a wait that comes after n
  // requests belongs to attempt n + 1, so a first attempt that waited would show up here.
  std::mutex mutex;
  std::vector<Wait> recorded;
  NetworkHandler& network = Connect(server.BaseUrl(), Seams{.retryDelay = [&](std::chrono::milliseconds duration) {
                                      std::lock_guard hold(mutex);
                                      recorded.push_back({duration, server.RequestCount()});
                                      return std::chrono::milliseconds(0);
                                    }});
  auto Recorded = [&] {
    std::lock_guard hold(mutex);
    return recorded;
  };

  network.Send(Message("keycheck"), false);
  ASSERT_TRUE(PumpUntil([&] { return completions.size() >= 9; }));
  serviceDown = false;
  ASSERT_TRUE(PumpUntil([&] { return Replied() == 1; }));
  std::vector<Wait> waited = Recorded();
  ASSERT_GE(waited.size(), 8u);
  waited.resize(8);
  EXPECT_EQ(waited, (std::vector<Wait>{{500ms, 1}, {1s, 2}, {2s, 3}, {4s, 4}, {8s, 5}, {16s, 6}, {30s, 7}, {30s, 8}}));

  // After the success a new message goes at once, and its first retry waits 0.5 s again.
  const std::size_t waitsBefore = Recorded().size();
  const std::size_t requestsBefore = server.RequestCount();
  serviceDown = true;
  network.Send(Message("info"), false);
  ASSERT_TRUE(PumpUntil([&] { return Recorded().size() > waitsBefore; }));
  EXPECT_EQ(Recorded()[waitsBefore], (Wait{500ms, requestsBefore + 1}));
  serviceDown = false;
  ASSERT_TRUE(PumpUntil([&] { return Replied() == 2; }));
}

TEST_F(NetworkHandlerTest, InitFailureIsFatalAndLeavesAHandlerWhoseAttemptsFail) {
  ScopedWorkingFolder folder;
  std::vector<std::string> fatal;
  ScopedLogHooks log(
      {[] { return LocalTime{1, 2, 3, 4, 5}; }, [&](const std::string& text) { fatal.push_back(text); }});
  struct Case {
    std::string url;
    std::string text;
  } cases[] = {
      {"ftp://localhost", "NetworkHandler Init: 'ftp' scheme is not supported."},
      // Plain HTTP would carry the key in clear.
      {"http://localhost:" + std::to_string(server.Port()), "NetworkHandler Init: 'http' scheme is not supported."},
      {"https://localhost/api", "NetworkHandler Init: 'https://localhost/api' is not an HTTPS origin."},
      {"https://localhost:99999", "NetworkHandler Init: '99999' is not a port."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    fatal.clear();
    NetworkHandler& network = Connect(c.url);
    EXPECT_EQ(fatal, std::vector<std::string>{c.text});
    network.Send(Message("keycheck", false), false);
    ASSERT_TRUE(PumpUntil([&] { return network.inFlight.empty(); }));
    EXPECT_EQ(completions.back(), (Completion{"keycheck", false, -1}));
    handler.reset();
  }
  EXPECT_NE(folder.ReadFile("error.log").find("[FATAL] NetworkHandler Init: 'ftp' scheme is not supported.\r\n"),
            std::string::npos);
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(NetworkHandlerTest, WithoutInitEveryAttemptFailsLikeAnUnreachableService) {
  handler = std::make_unique<NetworkHandler>(&app, server.BaseUrl(), Seams{.retryDelay = waits.Seam()});
  handler->Send(Message("A"), true);
  ASSERT_TRUE(PumpUntil([&] { return completions.size() >= 2; }));
  EXPECT_EQ(completions[0], (Completion{"A", false, 0}));
  EXPECT_EQ(completions[1], (Completion{"A", false, 0}));
  EXPECT_EQ(server.RequestCount(), 0u);
}

// Regression: a sender thread that could not start failed its attempt at once, the same Pump pass
// ran the callback again and again without end, and no backoff applied.
TEST_F(NetworkHandlerTest, SenderThreadThatCannotStartFailsOneAttemptPerBackoffAndPumpRunsEachCallbackOncePerPass) {
  std::vector<std::chrono::milliseconds> backoffs;  // main thread only
  int starts = 0;  // main thread only
  bool startsFail = true;
  NetworkHandler& network = Connect(
      server.BaseUrl(), Seams{.retryDelay =
                                  [&](std::chrono::milliseconds backoff) {
                                    backoffs.push_back(backoff);
                                    return std::chrono::milliseconds(std::chrono::hours(1));  // until the test ends the wait
                                  },
                              .threadStart =
                                  [&](std::function<void()> body) {
                                    ++starts;
                                    if (startsFail) {
                                      throw std::system_error(
                                          std::make_error_code(std::errc::resource_unavailable_try_again));
                                    }
                                    return std::thread(std::move(body));
                                  }});

  network.Send(Message("keycheck"), false);
  EXPECT_EQ(starts, 1);
  for (int pass = 0; pass < 100; ++pass) EXPECT_TRUE(network.Pump());
  EXPECT_EQ(completions, (std::vector<Completion>{{"keycheck", false, -1}})) << "one callback, then the backoff";
  EXPECT_EQ(starts, 1) << "a start was tried again before the backoff had passed";

  network.EndRetryWaits();
  network.Pump();  // the backoff is over: the next start is tried, and fails
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(completions.size(), 1u) << "the failed attempt's callback runs in the next pass, not this one";
  network.Pump();
  EXPECT_EQ(completions.size(), 2u);
  EXPECT_EQ(backoffs, (std::vector<std::chrono::milliseconds>{500ms, 1000ms}));

  startsFail = false;
  network.EndRetryWaits();
  ASSERT_TRUE(PumpUntil([&] { return Replied() == 1; }));
  EXPECT_EQ(starts, 3);
  EXPECT_EQ(server.RequestCount(), 1u);
  const auto entries = ErrorEntries();
  ASSERT_EQ(entries.size(), 2u) << testing::PrintToString(entries);
  EXPECT_EQ(entries[0].rfind("NetworkHandler: no usable reply from the service: the sender thread cannot start: ", 0),
            0u)
      << entries[0];
  EXPECT_EQ(entries[1], "NetworkHandler: the service answers again, after 2 failed attempts");
}

// Regression: every send attempt started a thread of its own, and under Wine the program's memory
// grew with each one.
TEST_F(NetworkHandlerTest, EveryExchangeGoesThroughOneSenderThreadStartedOnce) {
  int starts = 0;
  NetworkHandler& network = Connect(server.BaseUrl(), Seams{.threadStart = [&](std::function<void()> body) {
                                      ++starts;
                                      return std::thread(std::move(body));
                                    }});
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 10; ++i) network.Send(Message(std::to_string(round * 10 + i)), i % 2 == 0);
    ASSERT_TRUE(PumpUntil([&] { return network.inFlight.empty(); }));
  }
  EXPECT_EQ(Replied(), 30u);
  EXPECT_EQ(starts, 1);
}

// A caller with nothing else to do sleeps until an attempt has ended, not before, and the one Pump
// after it completes the message: the sender thread tells of the end only once it has let go of the
// message. An attempt that fails on this thread (no sender thread) counts as well.
TEST_F(NetworkHandlerTest, WaitForAttemptEndReturnsOnceAnAttemptHasEndedAndTheNextPumpCompletesIt) {
  HeldService* service = nullptr;  // owned by the handler
  Seams held;
  held.makeClient = [&](const std::string&) {
    auto client = std::make_unique<HeldService>();
    service = client.get();
    return std::unique_ptr<HttpsClient>(std::move(client));
  };
  handler = std::make_unique<NetworkHandler>(&app, server.BaseUrl(), std::move(held));
  NetworkHandler& network = *handler;
  network.Init();
  const auto soon = [] { return std::chrono::steady_clock::now() + 50ms; };
  HttpsClient::Response ok;
  ok.received = true;
  ok.status = 200;
  ok.body = R"({"status":"ok","msg":""})";
  for (int exchange = 0; exchange < 20; ++exchange) {
    network.Send(Message("info" + std::to_string(exchange), false), false);
    ASSERT_TRUE(service->Holding(kPatience).has_value()) << "exchange " << exchange;
    EXPECT_FALSE(network.AttemptEnded());
    EXPECT_FALSE(network.WaitForAttemptEnd(soon())) << "woke while the request was still held";

    service->Answer(ok);
    ASSERT_TRUE(network.WaitForAttemptEnd(std::chrono::steady_clock::now() + kPatience));
    EXPECT_TRUE(network.AttemptEnded());
    network.Pump();
    ASSERT_EQ(completions.size(), static_cast<std::size_t>(exchange + 1)) << "the Pump after the wake left it";
    EXPECT_TRUE(completions.back().replied);
    EXPECT_FALSE(network.AttemptEnded()) << "that Pump has handled it";
  }

  // A handler whose sender thread cannot start fails the attempt on this thread, at once.
  Seams noThread;
  noThread.threadStart = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  Connect(server.BaseUrl(), std::move(noThread));
  handler->Send(Message("keycheck", false), false);
  EXPECT_TRUE(handler->WaitForAttemptEnd(soon()));
  handler->Pump();
  ASSERT_EQ(completions.size(), 21u);
  EXPECT_FALSE(completions.back().replied);
}

// Regression: a stop record whose JSON could not be written failed every attempt, and every ordered
// message behind it waited for ever.
TEST_F(NetworkHandlerTest, MessageThatCannotBeBuiltIsDroppedWithOneLogEntryAndTheStreamGoesOn) {
  NetworkHandler& network = Connect(server.BaseUrl());
  auto stop = Message("stop");  // its callback asks for another attempt, as the tracker's does
  // A key with a character outside the BMP, written as two three-byte surrogates: not UTF-8.
  stop->body = std::make_unique<json>(json{{"type", "stop"}, {"key", "k\xED\xA0\xBD\xED\xB8\x80"}});
  network.Send(std::move(stop), true);
  network.Send(Message("B"), true);
  ASSERT_TRUE(PumpUntil([&] { return completions.size() == 2; }));
  PumpFor(50ms);  // nothing more may follow
  EXPECT_EQ(completions, (std::vector<Completion>{{"stop", false, 0}, {"B", true, 1}}));
  EXPECT_EQ(NamesOf(server.Requests()), (std::vector<std::string>{"B"}));
  EXPECT_EQ(network.turn.load(), 2);
  EXPECT_TRUE(network.inFlight.empty());
  EXPECT_EQ(ErrorEntries(), (std::vector<std::string>{"NetworkHandler: the \"stop\" message cannot be built and is "
                                                      "dropped: its JSON body holds text that is not UTF-8"}));
}

// A single failure that the next attempt recovers from (most often a kept-alive connection the
// service closed just as the request went out) is not worth an entry.
TEST_F(NetworkHandlerTest, SingleFailureThatTheNextAttemptRecoversFromLeavesNoEntry) {
  std::atomic<int> attempts{0};
  server.SetHandler([&](const RecordedRequest&) { return attempts.fetch_add(1) == 0 ? Status500() : Ok(); });
  NetworkHandler& network = Connect(server.BaseUrl());
  network.Send(Message("A"), true);
  ASSERT_TRUE(PumpUntil([&] { return Replied() == 1; }));
  EXPECT_EQ(completions, (std::vector<Completion>{{"A", false, 0}, {"A", true, 0}}));
  EXPECT_EQ(ErrorEntries(), std::vector<std::string>{});
}

// Every kind of transport failure leaves one ERROR entry that says what failed, however many attempts
// fail in a row, and one line when the service answers again. Never the key.
TEST_F(NetworkHandlerTest, TransportFailuresExplainThemselvesOncePerStreak) {
  // (A server that cannot be trusted: ServerThatCannotBeTrustedNeverSeesARequestAndTheStreakSaysWhy.)
  struct Case {
    const char* name;
    bool refused;
    TestReply failing;  // what a reachable, trusted server answers while it fails
    std::string reason;
  } cases[] = {
      {"refused", true, Ok(), "cannot connect to localhost:"},
      {"status 500", false, Status500(), "the service answered with HTTP status 500"},
      {"not JSON", false, TestReply{200, "<html/>", "text/html"}, "the service's reply is not JSON"},
  };
  const std::string failureHead = "NetworkHandler: no usable reply from the service: ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("error.log");
    completions.clear();
    std::atomic<bool> fails{true};
    auto failing = std::make_unique<HttpsTestServer>();
    const int port = failing->Port();
    failing->SetHandler([&](const RecordedRequest&) { return fails ? c.failing : Ok(); });
    if (c.refused) failing->Stop();
    NetworkHandler& network = Connect(failing->BaseUrl());
    network.Send(KeycheckCarrying("secret-key"), false);
    ASSERT_TRUE(PumpUntil([&] { return completions.size() >= 3; }));

    // Only a server that answers badly can recover here (a refused one: the next test).
    if (c.refused) {
      handler.reset();
      failing.reset();
      const auto entries = ErrorEntries();
      ASSERT_EQ(entries.size(), 1u) << testing::PrintToString(entries);
      EXPECT_EQ(entries[0], failureHead + c.reason + std::to_string(port) + " (Connection)");
    } else {
      fails = false;
      ASSERT_TRUE(PumpUntil([&] { return Replied() == 1; }));
      const std::size_t failed = completions.size() - 1;
      handler.reset();
      EXPECT_EQ(ErrorEntries(), (std::vector<std::string>{failureHead + c.reason,
                                                          "NetworkHandler: the service answers again, after " +
                                                              std::to_string(failed) + " failed attempts"}));
    }
    EXPECT_EQ(folder.ReadFile("error.log").find("secret-key"), std::string::npos);
  }
}

// The main loop shows the service as unreachable from the moment a streak is worth its error.log
// entry until a reply comes, with the ordered messages that wait.
TEST_F(NetworkHandlerTest, TheServiceCountsAsUnreachableFromTheSecondFailureInARowUntilAReply) {
  // Each attempt fails at once, exactly once, like an unreachable service, while starts fail.
  bool startsFail = true;  // main thread only
  NetworkHandler& network = Connect(
      server.BaseUrl(), Seams{.retryDelay =
                                  [](std::chrono::milliseconds) {
                                    return std::chrono::milliseconds(std::chrono::hours(1));  // until the test ends the wait
                                  },
                              .threadStart =
                                  [&](std::function<void()> body) {
                                    if (startsFail) {
                                      throw std::system_error(
                                          std::make_error_code(std::errc::resource_unavailable_try_again));
                                    }
                                    return std::thread(std::move(body));
                                  }});
  EXPECT_FALSE(network.ServiceUnreachable());
  EXPECT_EQ(network.OrderedWaiting(), 0);
  network.Send(Message("A"), true);
  // A failed attempt's result, like any other, is told in a Pump.
  ASSERT_TRUE(PumpUntil([&] { return completions.size() == 1; }));
  EXPECT_FALSE(network.ServiceUnreachable()) << "one failure is not yet a streak";
  EXPECT_EQ(ErrorEntries(), std::vector<std::string>{});

  // A's retry waits; another message's first attempt fails too: the streak is counted over all.
  network.Send(Message("B"), true);
  network.Send(Message("info"), false);
  EXPECT_EQ(network.OrderedWaiting(), 2) << "unordered messages are no records";
  EXPECT_FALSE(network.ServiceUnreachable()) << "counted before Pump was told";
  network.Pump();
  EXPECT_TRUE(network.ServiceUnreachable());
  EXPECT_EQ(ErrorEntries().size(), 1u) << "the same moment as the streak's entry";

  startsFail = false;
  network.EndRetryWaits();
  ASSERT_TRUE(PumpUntil([&] {
    network.EndRetryWaits();
    return Replied() == 3;
  }));
  EXPECT_FALSE(network.ServiceUnreachable());
  EXPECT_EQ(network.OrderedWaiting(), 0);
}

// A refused connection that is accepted again: the recovery line follows the failure's.
TEST_F(NetworkHandlerTest, RefusedConnectionThatIsAcceptedAgainLeavesAFailureAndARecoveryLine) {
  std::string url;
  int port = 0;
  {
    HttpsTestServer closed;
    url = closed.BaseUrl();
    port = closed.Port();
  }
  NetworkHandler& network = Connect(url);
  network.Send(Message("keycheck"), false);
  ASSERT_TRUE(PumpUntil([&] { return completions.size() >= 2; }));
  HttpsTestServer reopened(ServerCertificate::Trusted, ServerTls::Modern, port);
  ASSERT_TRUE(PumpUntil([&] { return Replied() == 1; }));
  const std::size_t failed = completions.size() - 1;
  handler.reset();
  EXPECT_EQ(ErrorEntries(),
            (std::vector<std::string>{
                "NetworkHandler: no usable reply from the service: cannot connect to localhost:" +
                    std::to_string(port) + " (Connection)",
                "NetworkHandler: the service answers again, after " + std::to_string(failed) + " failed attempts"}));
}

}  // namespace
