// The tracker and the login against the real network handler and a local HTTPS service: what goes
// on the wire, in which order, and what the service's replies do.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "account/login.h"
#include "wire/messages.h"
#include "transport/network_handler.h"
#include "storage/outbox.h"
#include "tests/support/failing_disk.h"
#include "tests/support/https_test_server.h"
#include "tests/tracking/tracker_fixture.h"
#include "wire/record_kind.h"

namespace {

using namespace std::chrono_literals;
using test_https::Gate;
using test_https::HttpsTestServer;
using test_https::RecordedRequest;
using test_https::TestReply;
using tracker_test::FakeGame;
using tracker_test::Frame;
using tracker_test::SharedMemory;
using tracker_test::Show;

// Every gate wait and every PumpUntil loop is bounded by this, so a service that never answers
// fails a test instead of hanging it.
constexpr auto kPatience = 20s;  // a bound for waits that end as soon as things happen

// Stop records travel as JSON, while new_session and end travel as urlencoded forms. The tests use
// this to decide which requests to read through Form().
bool IsJson(const RecordedRequest& request) { return request.Header("Content-Type") == "application/json"; }

// The requests of the ordered stream (the kept records) from the `from`th request on.
std::vector<RecordedRequest> OrderedRequests(const std::vector<RecordedRequest>& requests, std::size_t from) {
  std::vector<RecordedRequest> ordered;
  // Starting at `from` lets a test split the server's log into the part before a restart or second
  // run and the part after it.
  for (std::size_t i = from; i < requests.size(); ++i) {
    const std::optional<RecordKind> kind = KindNamed(requests[i].Type());
    if (!kind || IsKept(*kind)) ordered.push_back(requests[i]);  // an unknown type shows in the comparison
  }
  return ordered;
}

// Maps each request to its kind. A request of no kind is reported as a failure and skipped, so the
// result can be shorter than the input.
std::vector<RecordKind> Kinds(const std::vector<RecordedRequest>& requests) {
  std::vector<RecordKind> kinds;
  for (const RecordedRequest& request : requests) {
    const std::optional<RecordKind> kind = KindNamed(request.Type());
    if (kind) {
      kinds.push_back(*kind);
    } else {
      ADD_FAILURE() << "a request of no kind: " << request.body;
    }
  }
  return kinds;
}

// The ordered stream of one drive of kRun: the session opened, a stop record for station 4 and one
// for station 5, then the end when the loaded flag drops to 0.
const std::vector<RecordKind> kWholeRun = {RecordKind::NewSession, RecordKind::Stop, RecordKind::Stop, RecordKind::End};


// Runs a real NetworkHandler against a local HTTPS server whose replies the fixture's fields
// steer. Those fields are read on the server's threads, so once requests can be in flight the
// tests change them under serviceMutex.
class TrackerServiceTest : public testing::Test {
 protected:
  // Trusts the test CA once for the whole suite so the handler's HTTPS connections to the local
  // server can succeed; if that fails, the suite fails in setup.
  static void SetUpTestSuite() { ASSERT_TRUE(test_https::TrustTestCa()); }

  // The log hook returns a fixed local time and ignores fatal notices. The key holds a space and
  // an ampersand so that form encoding shows in the bodies, for example KEY%201%26.
  TrackerServiceTest()
      : logPlatform({[] { return LocalTime{7, 9, 15, 3, 7}; }, [](const std::string&) {}}) {
    account.SetKey(u"KEY 1&");
    account.LoginAccepted();
    // Runs on the server's threads and calls back into this fixture for every request.
    server.SetHandler([this](const RecordedRequest& request) { return Reply(request); });
    network.Init();
    tracker.process = std::make_unique<FakeGame>(memory);
    tracker.moduleBase = FakeProcessMemory::kBase;
  }

  // The service: every message is accepted; a new session is named after its train.
  TestReply Reply(const RecordedRequest& request) {
    const std::optional<RecordKind> kind = KindNamed(request.Type());
    // Each keycheck takes the current reply text. While keychecksHeld is above zero, it also takes
    // the next gate in turn.
    if (kind == RecordKind::Keycheck) {
      std::string reply;
      Gate* gate = nullptr;
      {
        std::lock_guard guard(serviceMutex);
        reply = keycheckReply;
        if (keychecksHeld > 0) {
          // The modulo alternates the gates: the first held keycheck waits on gate 0, the second
          // on gate 1, and a third would use gate 0 again.
          gate = &keycheckGates[keycheckGateUsed++ % 2];
          --keychecksHeld;
        }
      }
      // The wait happens after the lock is released, so the test thread can open the gate or
      // change settings while this request hangs. Wait is bounded by kPatience.
      if (gate != nullptr) gate->Wait(kPatience);
      return TestReply{200, reply};
    }
    if (kind == RecordKind::NewSession) {
      // The same train can be both held and refused; the refusal is then sent only after the hold
      // ends.
      const std::string train = request.Form()["train_num"];
      std::string hold, refuse;
      {
        std::lock_guard guard(serviceMutex);
        hold = heldTrain;
        refuse = refusedTrain;
      }
      if (train == hold) held.Wait(kPatience);
      if (train == refuse) return TestReply{200, R"({"status":"err","msg":"version_fail"})"};
      // The session is named "S-" plus the train number, so train 1234M gets S-1234M, which the
      // tests look for.
      return TestReply{200, nlohmann::json{{"status", "ok"}, {"msg", "S-" + train}}.dump()};
    }
    // Only stop and end can be made unusable. Keychecks and new sessions are handled above, and
    // every other kind falls through to the fixed ok reply.
    if (kind == RecordKind::Stop || kind == RecordKind::End) {
      std::lock_guard guard(serviceMutex);
      if (unusableStops) return TestReply{500, "busy"};
    }
    return TestReply{200, R"({"status":"ok","msg":"fine"})"};
  }

  // Writes the frame into the shared fake memory at the default locations (Show's alternative flag
  // left off), then runs one poll and returns its result.
  bool PollWith(const Frame& frame) {
    Show(memory, frame);
    return tracker.Poll();
  }

  // Pumps `handler` (the fixture's own by default) as the main loop does until `done` holds; false
  // when it did not within kPatience.
  template <class Predicate>
  bool PumpUntil(Predicate done) {
    return PumpUntil(network, done);
  }
  template <class Predicate>
  static bool PumpUntil(NetworkHandler& handler, Predicate done) {
    // The deadline is checked before each Pump, so a predicate that already holds returns true
    // without pumping. The 1 ms sleep gives the server's threads time between passes.
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > giveUp) return false;
      handler.Pump();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Filters the server's whole log by kind, keeping the order in which the server recorded the
  // requests.
  std::vector<RecordedRequest> RequestsOf(RecordKind kind) const {
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& request : server.Requests()) {
      if (KindNamed(request.Type()) == kind) found.push_back(request);
    }
    return found;
  }

  ScopedWorkingFolder folder;
  ScopedLogHooks logPlatform;
  std::mutex serviceMutex;   // the service's settings are read on the server's threads
  std::string heldTrain;     // the reply to this train's new session waits for `held`
  std::string refusedTrain;  // this train's new session is refused
  bool unusableStops = false;  // "stop" and "end" are answered with HTTP status 500
  Gate held;
  std::string keycheckReply = R"({"status":"ok"})";
  int keychecksHeld = 0;  // so many keychecks, in turn, wait for keycheckGates[0], then [1]
  int keycheckGateUsed = 0;
  Gate keycheckGates[2];
  HttpsTestServer server;  // outlives the handler, whose connection closes first
  DataHandler app;
  Account account;
  // Built from server.BaseUrl(), which relies on the server member being declared, and so
  // constructed, before this one.
  NetworkHandler network{&app, server.BaseUrl()};
  FakeProcessMemory& memory = SharedMemory();
  // The tracker's wait hook does nothing, so pauses inside the tracker cost no time here.
  GameHandler tracker{&app, &account, &network, [](std::chrono::milliseconds) {}};
};

TEST_F(TrackerServiceTest, LoginGoesToTheServiceAndLogsIn) {
  account.LoginStarted();
  network.Send(std::make_unique<NetMsg>(KeycheckFields(account.key()),
                          [this](NetMsg* message, DataHandler* data) { LoginCallback(message, data, &account); }),
               false);
  ASSERT_TRUE(PumpUntil([&] { return !account.login_pending(); }));
  EXPECT_TRUE(account.logged_in());
  EXPECT_EQ(app.statusLine.status_text.Get(), u"ログイン完了");
  ASSERT_EQ(server.RequestCount(), 1u);
  // The key is form-encoded (space as %20, & as %26) and comes before the type field.
  EXPECT_EQ(server.Requests()[0].body, "key=KEY%201%26&type=keycheck");
}

// Station 3 opens the session. The drive is sampled at 450 and 100 on the way, stops at station 4
// with the run flag clear, then unloads.
TEST_F(TrackerServiceTest, SessionReachesTheServiceInOrder) {
  ASSERT_TRUE(PollWith(Frame{.station = 3}));
  ASSERT_TRUE(PumpUntil([&] { return !tracker.SessionName().empty(); }));
  EXPECT_EQ(tracker.SessionName(), "S-1234M");

  const Frame drive[] = {
      {.station = 3, .speed = 50, .limit = 60, .dist = 450, .power = 2},
      {.station = 3, .speed = 20, .limit = 60, .dist = 100, .brake = 3},
      {.running = false, .station = 4, .speed = 0, .dist = 0.5, .clock = {10, 5, 9}},
      {.loaded = 0},
  };
  for (const Frame& frame : drive) {
    ASSERT_TRUE(PollWith(frame));
    // One Pump per poll, as the main loop interleaves them, so requests go out while the run goes
    // on.
    network.Pump();
  }
  ASSERT_TRUE(PumpUntil([&] { return network.AllCompleted(); }));
  EXPECT_FALSE(tracker.Halted());

  // The info reports sent in between are left out by OrderedRequests, so only new_session, the
  // stop and the end are compared.
  EXPECT_EQ(Kinds(OrderedRequests(server.Requests(), 0)),
            (std::vector<RecordKind>{RecordKind::NewSession, RecordKind::Stop, RecordKind::End}));

  const RecordedRequest opened = RequestsOf(RecordKind::NewSession).at(0);
  EXPECT_EQ(opened.Header("Content-Type"), "application/x-www-form-urlencoded");
  // The form carries the key decoded, the line as a number (chuo gives 3) and the station the run
  // starts from.
  EXPECT_EQ(opened.Form(), (std::map<std::string, std::string>{{"key", "KEY 1&"},
                                                               {"last_station", "3"},
                                                               {"line", "3"},
                                                               {"train_num", "1234M"},
                                                               {"type", "new_session"},
                                                               {"version", "1.0.19"}}));

  const RecordedRequest stop = RequestsOf(RecordKind::Stop).at(0);
  ASSERT_TRUE(IsJson(stop));
  const nlohmann::json record = nlohmann::json::parse(stop.body);
  // Reserialising the parsed body must give the same bytes, so the body carries no extra
  // whitespace.
  EXPECT_EQ(stop.body, record.dump()) << "written compactly";
  EXPECT_EQ(record.at("key"), "KEY 1&");
  EXPECT_EQ(record.at("session"), "S-1234M");
  EXPECT_EQ(record.at("station"), 4);
  EXPECT_EQ(record.at("stop_type"), 0);
  // The distance is the 100 from the last poll before the index advanced; the 0.5 read together
  // with station 4 does not enter it.
  EXPECT_EQ(record.at("dist"), 100.0);
  EXPECT_EQ(record.at("time").at("arrive"), "10:5:9");
  EXPECT_EQ(record.at("stopgraph").size(), 2u);

  EXPECT_EQ(RequestsOf(RecordKind::End).at(0).Form(),
            (std::map<std::string, std::string>{{"key", "KEY 1&"}, {"session", "S-1234M"}, {"type", "end"}}));
  // Every info report of the run carries the name the service gave the session.
  for (const RecordedRequest& info : RequestsOf(RecordKind::Info)) EXPECT_EQ(info.Form()["session"], "S-1234M");
}

TEST_F(TrackerServiceTest, RefusedSessionHaltsWithTheServicesReason) {
  {
    std::lock_guard guard(serviceMutex);
    refusedTrain = "1234M";
  }
  ASSERT_TRUE(PollWith(Frame{}));
  ASSERT_TRUE(PumpUntil([&] { return tracker.Halted(); }));
  // Once halted, Poll returns false for any frame.
  EXPECT_FALSE(PollWith(Frame{}));
  EXPECT_EQ(tracker.ErrorText(), u"取得ソフトの最新版をダウンロードしてください。");
  const std::string log = folder.ReadFile("error.log");
  // The log entry names the service's msg and then lists the reply's fields, one per line, with
  // CRLF endings.
  EXPECT_NE(log.find("[ERROR] version_fail: \r\n  GAME:\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  > | msg: version_fail\r\n  > | status: err\r\n"), std::string::npos) << log;
}

TEST_F(TrackerServiceTest, LateReplyFromTheServiceDoesNotNameTheNextSession) {
  // The service's answer to an earlier train's "new_session" used to name the session opened after it.
  {
    std::lock_guard guard(serviceMutex);
    heldTrain = "1111M";
  }
  ASSERT_TRUE(PollWith(Frame{.train = "1111M"}));
  ASSERT_TRUE(PumpUntil([&] { return server.RequestCount() == 1; }));
  // A new train while the first new_session is still held opens a second session, which the held
  // reply must not name when it finally arrives.
  ASSERT_TRUE(PollWith(Frame{.train = "2222M"}));  // another train while the first is unanswered
  held.Open();

  bool namedByTheOldReply = false;
  ASSERT_TRUE(PumpUntil([&] {
    // The flag latches, so even a brief naming by the old reply between two checks is caught.
    namedByTheOldReply = namedByTheOldReply || tracker.SessionName() == "S-1111M";
    return network.AllCompleted();
  }));
  EXPECT_FALSE(namedByTheOldReply);
  EXPECT_EQ(tracker.SessionName(), "S-2222M");
  EXPECT_EQ(RequestsOf(RecordKind::NewSession).size(), 2u);
}


// Station 4 is reached with the run flag clear, the train leaves with power and sees 900 m to the
// next mark, stops at station 5, and then the game unloads.
constexpr Frame kRun[] = {
    {.station = 3, .speed = 50, .limit = 60, .dist = 450, .power = 2},
    {.station = 3, .speed = 20, .limit = 60, .dist = 100, .brake = 3},
    {.running = false, .station = 4, .speed = 0, .dist = 0.5, .clock = {10, 5, 9}},
    {.running = true, .station = 4, .speed = 30, .dist = 900, .power = 3, .clock = {10, 6, 0}},
    {.running = false, .station = 5, .speed = 0, .dist = 1.5, .clock = {10, 9, 30}},
    {.loaded = 0},
};

TEST_F(TrackerServiceTest, RunDrivenBeforeTheServiceNamesItArrivesNamedAndAsWhenAnsweredAtOnce) {
  {
    std::lock_guard guard(serviceMutex);
    heldTrain = "1234M";  // the service takes the whole run to answer "new_session"
  }
  ASSERT_TRUE(PollWith(Frame{.station = 3}));
  ASSERT_TRUE(PumpUntil([&] { return server.RequestCount() == 1; }));
  for (const Frame& frame : kRun) {
    ASSERT_TRUE(PollWith(frame));
    network.Pump();
  }
  EXPECT_EQ(server.RequestCount(), 1u) << "nothing overtakes the unanswered new_session";
  held.Open();
  ASSERT_TRUE(PumpUntil([&] { return network.AllCompleted(); }));
  // Splits the server's log into the held run and the run repeated below.
  const std::size_t firstRunEnd = server.RequestCount();

  {
    std::lock_guard guard(serviceMutex);
    heldTrain.clear();
  }
  // The same run again, with the service answering at once; its bodies are the reference for the
  // held run.
  ASSERT_TRUE(PollWith(Frame{.station = 3}));
  ASSERT_TRUE(PumpUntil([&] { return !tracker.SessionName().empty(); }));
  for (const Frame& frame : kRun) {
    ASSERT_TRUE(PollWith(frame));
    network.Pump();
  }
  ASSERT_TRUE(PumpUntil([&] { return network.AllCompleted(); }));

  const std::vector<RecordedRequest> requests = server.Requests();
  const std::vector<RecordedRequest> offline = OrderedRequests(
      std::vector<RecordedRequest>(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(firstRunEnd)), 0);
  const std::vector<RecordedRequest> answered = OrderedRequests(requests, firstRunEnd);
  EXPECT_EQ(Kinds(offline), kWholeRun);
  ASSERT_EQ(offline.size(), answered.size());
  for (std::size_t i = 0; i < offline.size(); ++i) {
    // Equal bodies mean the records made before the session had a name were sent with the name
    // filled in.
    EXPECT_EQ(offline[i].body, answered[i].body) << "request " << i << " differs from the run answered at once";
  }
  // Index 1 is the first stop and index 3 the end; both carry the name the held reply gave.
  EXPECT_EQ(nlohmann::json::parse(offline[1].body).at("session"), "S-1234M");
  EXPECT_EQ(offline[3].Form()["session"], "S-1234M");
  EXPECT_FALSE(tracker.Halted());
}

TEST_F(TrackerServiceTest, RefusedSessionDropsTheRecordsQueuedBehindItAndCountsThem) {
  {
    std::lock_guard guard(serviceMutex);
    heldTrain = "1234M";
    refusedTrain = "1234M";
  }
  ASSERT_TRUE(PollWith(Frame{.station = 3}));
  ASSERT_TRUE(PumpUntil([&] { return server.RequestCount() == 1; }));
  for (const Frame& frame : kRun) {
    ASSERT_TRUE(PollWith(frame));
    network.Pump();
  }
  held.Open();
  ASSERT_TRUE(PumpUntil([&] { return network.AllCompleted(); }));
  EXPECT_EQ(server.RequestCount(), 1u) << "the records of the refused session are not sent";
  const std::string log = folder.ReadFile("error.log");
  // The three records are the two stops and the end queued behind the refused new_session.
  EXPECT_NE(log.find("version_fail: reply to an ended session, 3 records of the session dropped"), std::string::npos)
      << log;
  // Searching for a second [ERROR] after the first one's position checks that the log holds
  // exactly one entry.
  EXPECT_EQ(log.find("[ERROR]", log.find("[ERROR]") + 1), std::string::npos) << "one entry: " << log;
}

// The login as the main loop starts it and the service's answers to its keycheck; pumped only while
// a key is held, as the loop does.
TEST_F(TrackerServiceTest, RecordsWaitForTheKeysAcceptanceAndAreDroppedWhenItIsRefused) {
  account.LoginStarted();  // the key's check is on its way
  // Both keychecks of this test wait: the first on gate 0, the second on gate 1.
  keychecksHeld = 2;
  tracker.StartLogin();
  ASSERT_TRUE(PollWith(Frame{.station = 3}));
  for (const Frame& frame : kRun) {
    ASSERT_TRUE(PollWith(frame));
    network.Pump();
  }
  ASSERT_TRUE(server.WaitForRequests(1, kPatience));
  // Fifty more passes give the handler room to send anything it would; the count must still be
  // one.
  for (int pass = 0; pass < 50; ++pass) network.Pump();
  EXPECT_EQ(server.RequestCount(), 1u) << "nothing but the keycheck goes before the key is accepted";
  keycheckGates[0].Open();
  ASSERT_TRUE(PumpUntil([&] { return network.AllCompleted(); }));
  EXPECT_TRUE(account.logged_in());
  const std::vector<RecordedRequest> accepted = OrderedRequests(server.Requests(), 0);
  // The four requests are new_session, two stops and the end, sent once the key was accepted.
  ASSERT_EQ(accepted.size(), 4u);
  EXPECT_EQ(accepted[3].Form()["session"], "S-1234M");

  // Another key, which the service refuses ("err") after a run was driven under it.
  {
    std::lock_guard guard(serviceMutex);
    keycheckReply = R"({"status":"err"})";
  }
  account.SetKey(u"KEY 2");
  account.LoginStarted();
  tracker.StartLogin();
  const std::size_t before = server.RequestCount();
  ASSERT_TRUE(PollWith(Frame{.train = "5678M", .station = 3}));
  for (Frame frame : kRun) {
    frame.train = "5678M";
    ASSERT_TRUE(PollWith(frame));
    network.Pump();
  }
  keycheckGates[1].Open();
  // The refusal removes the key, which ends this wait.
  ASSERT_TRUE(PumpUntil([&] { return !account.HasKey(); }));
  EXPECT_EQ(account.login_failure(), LoginFailureKeyRejected);
  const std::string log = folder.ReadFile("error.log");
  // The four dropped messages are the 5678M run's new_session, its two stops and its end.
  EXPECT_NE(log.find("key refused: 4 messages made under it dropped"), std::string::npos) << log;

  // The next key is accepted; nothing of the refused one goes out under it.
  {
    std::lock_guard guard(serviceMutex);
    keycheckReply = R"({"status":"ok"})";
  }
  account.SetKey(u"KEY 1&");
  // keychecksHeld has reached zero, so this keycheck is answered at once.
  tracker.StartLogin();
  ASSERT_TRUE(PumpUntil([&] { return network.AllCompleted(); }));
  EXPECT_TRUE(account.logged_in());
  // No kept request after `before` means nothing made under the refused key reached the service,
  // even after a key was accepted.
  EXPECT_TRUE(OrderedRequests(server.Requests(), before).empty());
}

// The program as it lives from one start to its end: its outbox in the working folder, the network
// handler and the tracker of the shared fake game. Destroying it is a program that ends (or is killed)
// with whatever is still on its way: the handler forgets its messages, the outbox keeps them.
struct ProgramRun {
  // Opens the outbox, initialises the handler and attaches the fake game before HandOverOutbox.
  // After that, the records an earlier run left behind go out, as the restart tests rely on.
  ProgramRun(DataHandler& app, Account& account, const std::string& serviceUrl)
      : account(account), network(&app, serviceUrl) {
    outbox.Open();
    network.Init();
    tracker.process = std::make_unique<FakeGame>(SharedMemory());
    tracker.moduleBase = FakeProcessMemory::kBase;
    tracker.HandOverOutbox();
  }
  Account& account;  // the stored key, as each start finds it
  Outbox outbox;
  NetworkHandler network;
  // Built from network.app, so network must be constructed first, as the member order here
  // ensures.
  GameHandler tracker{network.app, &account, &network, [](std::chrono::milliseconds) {}, &outbox};
};

// A service address where nothing listens: every attempt fails as with the network down.
constexpr char kNoService[] = "https://127.0.0.1:9";

class OutboxRestartTest : public TrackerServiceTest {
 protected:
  // An ASSERT inside this void helper only returns from the helper, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  void Drive(ProgramRun& run, const Frame& first = Frame{.station = 3}) {
    Show(memory, first);
    ASSERT_TRUE(run.tracker.Poll());
    for (const Frame& frame : kRun) {
      Show(memory, frame);
      ASSERT_TRUE(run.tracker.Poll());
      run.network.Pump();
    }
  }
  bool PumpUntilSent(ProgramRun& run) {
    return PumpUntil(run.network, [&] { return run.network.AllCompleted(); });
  }
  std::string OutboxBytes() const {
    return folder.ReadFile("outbox.db") + folder.ReadFile("outbox.db-wal") + folder.ReadFile("outbox.db-journal");
  }
};

TEST_F(OutboxRestartTest, RunDrivenWhileTheServiceIsDownArrivesAfterARestartAsWhenAnsweredAtOnce) {
  auto offline = std::make_unique<ProgramRun>(app, account, kNoService);
  ASSERT_NO_FATAL_FAILURE(Drive(*offline));
  // Twenty passes let the handler's attempts fail against the port where nothing listens.
  for (int pass = 0; pass < 20; ++pass) offline->network.Pump();
  EXPECT_EQ(offline->outbox.Count(), 4) << "new_session, two stops and the end are kept";
  // The raw key must not appear in any outbox file; Append files records under Account::KeyTag
  // instead.
  EXPECT_EQ(OutboxBytes().find("KEY 1&"), std::string::npos) << "the key is on the disk";
  offline.reset();  // the program ends with the whole run unsent

  auto restarted = std::make_unique<ProgramRun>(app, account, server.BaseUrl());
  ASSERT_TRUE(PumpUntilSent(*restarted));
  EXPECT_EQ(restarted->outbox.Count(), 0);
  // Splits the log into the restored run and the run driven again below.
  const std::size_t restoredEnd = server.RequestCount();

  ASSERT_NO_FATAL_FAILURE(Drive(*restarted));  // the same run with the service answering at once
  ASSERT_TRUE(PumpUntilSent(*restarted));
  const std::vector<RecordedRequest> requests = server.Requests();
  const std::vector<RecordedRequest> restored = OrderedRequests(
      std::vector<RecordedRequest>(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(restoredEnd)), 0);
  const std::vector<RecordedRequest> answered = OrderedRequests(requests, restoredEnd);
  EXPECT_EQ(Kinds(restored), kWholeRun);
  ASSERT_EQ(restored.size(), answered.size());
  for (std::size_t i = 0; i < restored.size(); ++i) {
    EXPECT_EQ(restored[i].body, answered[i].body) << "request " << i << " differs from the run answered at once";
  }
  EXPECT_EQ(restored[3].Form()["session"], "S-1234M");
}

// A full disk used to set the outbox aside for good: the records made then lived in memory only,
// and the program that ended before the service answered lost them.
TEST_F(OutboxRestartTest, RunDrivenWhileTheDiskIsFullArrivesWholeOnceThereIsSpaceAgain) {
  FailingDisk disk;
  auto offline = std::make_unique<ProgramRun>(app, account, kNoService);
  // Set to Full only after the outbox is open, so it is the drive's writes that are refused.
  disk.Set(FailingDisk::Mode::Full);
  ASSERT_NO_FATAL_FAILURE(Drive(*offline));
  for (int pass = 0; pass < 20; ++pass) offline->network.Pump();
  // TakeRefusals shows the full disk was actually hit during the drive.
  EXPECT_GT(disk.TakeRefusals(), 0) << "the disk was never full";
  EXPECT_EQ(offline->outbox.Count(), 4) << "new_session, two stops and the end are kept";
  disk.Set(FailingDisk::Mode::Working);  // space again before the program ends
  offline.reset();

  auto restarted = std::make_unique<ProgramRun>(app, account, server.BaseUrl());
  ASSERT_TRUE(PumpUntilSent(*restarted));
  const std::vector<RecordedRequest> sent = OrderedRequests(server.Requests(), 0);
  EXPECT_EQ(Kinds(sent), kWholeRun);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3].Form()["session"], "S-1234M");
  EXPECT_EQ(restarted->outbox.Count(), 0);
}

TEST_F(OutboxRestartTest, RecordsAcceptedWhileTheDiskIsFullDoNotGoOutAgainAfterARestart) {
  auto offline = std::make_unique<ProgramRun>(app, account, kNoService);
  ASSERT_NO_FATAL_FAILURE(Drive(*offline));
  offline.reset();  // the run waits in the outbox

  FailingDisk disk;
  auto online = std::make_unique<ProgramRun>(app, account, server.BaseUrl());
  // The service accepts all four restored records while the disk refuses writes; the third start
  // must still send none of them again.
  disk.Set(FailingDisk::Mode::Full);
  ASSERT_TRUE(PumpUntilSent(*online));
  EXPECT_GT(disk.TakeRefusals(), 0) << "the disk was never full";
  EXPECT_EQ(OrderedRequests(server.Requests(), 0).size(), 4u);
  online.reset();  // ends with the disk still full
  disk.Set(FailingDisk::Mode::Working);

  auto again = std::make_unique<ProgramRun>(app, account, server.BaseUrl());
  for (int pass = 0; pass < 50; ++pass) again->network.Pump();
  EXPECT_TRUE(again->network.AllCompleted());
  EXPECT_EQ(Kinds(OrderedRequests(server.Requests(), 0)), kWholeRun)
      << "accepted records went out again";
  EXPECT_EQ(again->outbox.Count(), 0);
}

TEST_F(OutboxRestartTest, SessionNamedBeforeTheRestartReachesTheRecordsSentAfterIt) {
  {
    std::lock_guard guard(serviceMutex);
    unusableStops = true;  // "stop" and "end" get no usable reply until the restart
  }
  auto first = std::make_unique<ProgramRun>(app, account, server.BaseUrl());
  ASSERT_NO_FATAL_FAILURE(Drive(*first));
  // new_session answered, the first stop tried
  ASSERT_TRUE(PumpUntil(first->network, [&] { return server.RequestCount() >= 3; }));
  // Three records remain: the two stops and the end.
  EXPECT_EQ(first->outbox.Count(), 3) << "the answered new_session is gone, its records are kept";
  first.reset();
  {
    std::lock_guard guard(serviceMutex);
    unusableStops = false;
  }
  const std::size_t before = server.RequestCount();
  auto restarted = std::make_unique<ProgramRun>(app, account, server.BaseUrl());
  ASSERT_TRUE(PumpUntilSent(*restarted));
  const std::vector<RecordedRequest> after = OrderedRequests(server.Requests(), before);
  ASSERT_EQ(Kinds(after), (std::vector<RecordKind>{RecordKind::Stop, RecordKind::Stop, RecordKind::End})) << "no second new_session";
  // The first stop after the restart carries the name given before the program ended, along with
  // the key.
  EXPECT_EQ(nlohmann::json::parse(after[0].body).at("session"), "S-1234M");
  EXPECT_EQ(nlohmann::json::parse(after[0].body).at("key"), "KEY 1&");
  EXPECT_EQ(after[2].Form()["session"], "S-1234M");
}

TEST_F(OutboxRestartTest, RecordsOfAnotherKeyWaitUntilThatKeyIsUsedAgain) {
  auto first = std::make_unique<ProgramRun>(app, account, kNoService);
  ASSERT_NO_FATAL_FAILURE(Drive(*first));
  first.reset();

  // Under another key, the four records of KEY 1& stay in the outbox and nothing is sent.
  account.SetKey(u"KEY 2");
  auto second = std::make_unique<ProgramRun>(app, account, server.BaseUrl());
  for (int pass = 0; pass < 50; ++pass) second->network.Pump();
  EXPECT_TRUE(second->network.AllCompleted());
  EXPECT_EQ(server.RequestCount(), 0u) << "sent under another account's key";
  EXPECT_EQ(second->outbox.Count(), 4);
  second.reset();

  account.SetKey(u"KEY 1&");
  auto third = std::make_unique<ProgramRun>(app, account, server.BaseUrl());
  ASSERT_TRUE(PumpUntilSent(*third));
  EXPECT_EQ(Kinds(OrderedRequests(server.Requests(), 0)), kWholeRun);
  // Every form request of the restored run carries the first key.
  for (const RecordedRequest& request : server.Requests()) {
    if (!IsJson(request)) {
      EXPECT_EQ(request.Form()["key"], "KEY 1&");
    }
  }
}

TEST_F(OutboxRestartTest, RecordsOfARefusedSessionLeftByAnEndedProgramAreDroppedAndCounted) {
  {
    // Writes the outbox directly: a stop and an end with an empty session name and no new_session
    // before them.
    Outbox outbox;
    ASSERT_TRUE(outbox.Open());
    StopFigures figures;
    figures.station = 4;
    OutboxRecord stop{0, RecordKind::Stop, {}, StopRecord("KEY 1&", figures), 7, ""};
    OutboxRecord end{0, RecordKind::End, EndFields("KEY 1&", ""), std::nullopt, 7, ""};
    ASSERT_NE(outbox.Append(stop, Account::KeyTag("KEY 1&")), 0);
    ASSERT_NE(outbox.Append(end, Account::KeyTag("KEY 1&")), 0);
  }
  // Constructing the run is enough, because the handover finds the two records, drops them and
  // logs how many.
  ProgramRun run(app, account, server.BaseUrl());
  EXPECT_TRUE(run.network.AllCompleted());
  EXPECT_EQ(run.outbox.Count(), 0);
  const std::string log = folder.ReadFile("error.log");
  EXPECT_NE(log.find("Outbox: 2 records of a session without a name or a \"new_session\" dropped"), std::string::npos)
      << log;
}

}  // namespace
