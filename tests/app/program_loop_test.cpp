// The main loop with the program's own pieces: the login, the network handler's pump against a
// local HTTPS service, the tracker with its outbox in the working folder, and the game attach on a
// made-up machine whose game memory the test writes. What the service receives is what the program
// would send, in the order the loop's passes make it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/main_loop.h"
#include "app/program_services.h"
#include "gamelink/game_recording.h"
#include "gamelink/recordings_folder.h"
#include "wire/messages.h"
#include "transport/network_handler.h"
#include "storage/outbox.h"
#include "tests/support/fake_process_system.h"
#include "tests/support/https_test_server.h"
#include "tests/tracking/tracker_fixture.h"

namespace {

using namespace std::chrono_literals;
using test_https::Gate;
using test_https::HttpsTestServer;
using test_https::RecordedRequest;
using test_https::TestReply;
using tracker_test::Frame;
using tracker_test::SharedMemory;
using tracker_test::Show;

constexpr auto kPatience = 20s;  // a bound for waits that end as soon as things happen
constexpr char kNoService[] = "https://127.0.0.1:9";  // nothing listens: the network is down

// What the service got, decoded.
struct Received {
  std::string type, key, session, train;
  int station = -1;  // of a stop record
};

Received Decode(const RecordedRequest& request) {
  Received received;
  if (request.Header("Content-Type") == "application/json") {
    const nlohmann::json body = nlohmann::json::parse(request.body);
    received.type = body.value("type", "");
    received.key = body.value("key", "");
    received.session = body.value("session", "");
    received.station = body.value("station", -1);
    return received;
  }
  std::map<std::string, std::string> form = request.Form();
  received.type = form["type"];
  received.key = form["key"];
  received.session = form["session"];
  received.train = form["train_num"];
  return received;
}

// The key a message handed to the network carries.
std::string KeyOf(const NetMsg& message) {
  if (message.body) return message.body->value("key", "");
  const auto key = message.params.find("key");
  return key == message.params.end() ? "<absent>" : key->second;
}

// Windows that do nothing; the login window counts as up whenever asked.
struct QuietPlatform : LoopPlatform {
  bool DispatchMessages() override { return true; }
  void PostToMainWindow(unsigned) override {}
  void Beep() override {}
  bool MainWindowExists() override { return true; }
  bool MainWindowIsActive() override { return true; }
  void FlashMainWindow() override {}
  void StartLauncherThread() override {}
  void Pause() override { std::this_thread::sleep_for(1ms); }
  void WatchForModalLoops() override {}
  void RestartPassTimer() override {}
  bool LoginWindowIsUp() override { return true; }
};

// One start of the program, wired as the entry point wires it. Destroying it is the program ending
// with whatever is still on its way: the outbox keeps it.
struct Program {
  // A new start: the stored key has not been put to the service yet.
  Program(DataHandler& app, const WideString& storedKey, const std::string& serviceUrl,
          platform::ProcessSystem& processes)
      : network(&app, serviceUrl), services(app, network, tracker, processes), loop(app, account, services, platform) {
    account.SetKey(storedKey);
    outbox.Open();
    network.Init();
    loop.Start();
  }
  Account account;
  Outbox outbox;
  NetworkHandler network;
  GameHandler tracker{network.app, &account, &network, [](std::chrono::milliseconds) {}, &outbox};
  ProgramServices services;
  QuietPlatform platform;
  MainLoop loop;
};

class ProgramLoopTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(test_https::TrustTestCa()); }

  ProgramLoopTest() : logHooks({[] { return LocalTime{7, 9, 15, 3, 7}; }, [](const std::string&) {}}) {
    server.SetHandler([this](const RecordedRequest& request) { return Reply(request); });
    FakeProcessSystem::Process& game = processes.AddProcess(4242, u"JREAST_TrainSimulator.exe");
    processes.SetVersion(game.path, 1, 0, 1, 654);
    game.memory = std::shared_ptr<FakeProcessMemory>(&memory, [](FakeProcessMemory*) {});  // not owned
    Show(memory, Frame{.loaded = 0});
  }

  // The service: keychecks answered from `keycheckReplies` while it has any, then "ok"; the first
  // one held until `keycheckHeld` opens when `holdFirstKeycheck`; sessions named after their train.
  TestReply Reply(const RecordedRequest& request) {
    const Received received = Decode(request);
    if (received.type == "keycheck") {
      std::string reply = R"({"status":"ok"})";
      bool hold = false;
      {
        std::lock_guard guard(serviceMutex);
        hold = holdFirstKeycheck && keychecks++ == 0;
        if (!keycheckReplies.empty()) {
          reply = keycheckReplies.front();
          keycheckReplies.pop_front();
        }
      }
      if (hold) keycheckHeld.Wait(kPatience);
      return TestReply{200, reply};
    }
    if (received.type == "new_session") {
      return TestReply{200, nlohmann::json{{"status", "ok"}, {"msg", "S-" + received.train}}.dump()};
    }
    return TestReply{200, R"({"status":"ok","msg":"fine"})"};
  }

  // Passes of the loop until `done` holds; false when it did not within kPatience.
  template <class Predicate>
  bool RunUntil(Program& program, Predicate done) {
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > giveUp) return false;
      if (!program.loop.RunPass()) return false;
    }
    return true;
  }
  static void Passes(Program& program, int count) {
    for (int i = 0; i < count; ++i) ASSERT_TRUE(program.loop.RunPass());
  }
  // Each frame stays on screen for one game check (41 passes).
  static void Drive(Program& program, const std::vector<Frame>& frames) {
    for (const Frame& frame : frames) {
      Show(SharedMemory(), frame);
      ASSERT_NO_FATAL_FAILURE(Passes(program, MainLoop::kPassesBetweenGameChecks + 1));
    }
  }
  bool AllSent(Program& program) {
    return RunUntil(program, [&] { return program.network.AllCompleted(); });
  }

  // The ordered records the service received ("new_session", "stop", "end"), from the `from`th
  // request on.
  std::vector<Received> Ordered(std::size_t from = 0) const {
    std::vector<Received> ordered;
    const std::vector<RecordedRequest> requests = server.Requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
      Received received = Decode(requests[i]);
      if (received.type != "keycheck" && received.type != "info") ordered.push_back(received);
    }
    return ordered;
  }
  // The whole run of kRun under `key`, as the service must receive it.
  static void ExpectTheWholeRun(const std::vector<Received>& ordered, const std::string& key,
                                const std::string& train = "1234M") {
    ASSERT_EQ(ordered.size(), 4u);
    const std::string session = "S-" + train;
    const struct {
      std::string type, session;
      int station;
    } expected[] = {{"new_session", "", -1}, {"stop", session, 4}, {"stop", session, 5}, {"end", session, -1}};
    for (std::size_t i = 0; i < ordered.size(); ++i) {
      SCOPED_TRACE("record " + std::to_string(i));
      EXPECT_EQ(ordered[i].type, expected[i].type);
      EXPECT_EQ(ordered[i].key, key);
      EXPECT_EQ(ordered[i].session, expected[i].session);
      EXPECT_EQ(ordered[i].station, expected[i].station);
    }
    EXPECT_EQ(ordered[0].train, train);
  }
  std::string Log() const { return folder.ReadFile("error.log"); }

  // The run after the game's scenario is loaded at station 3: two stops, then the menu.
  const std::vector<Frame> kRun = {
      {.station = 3, .speed = 50, .limit = 60, .dist = 450, .power = 2},
      {.station = 3, .speed = 20, .limit = 60, .dist = 100, .brake = 3},
      {.running = false, .station = 4, .speed = 0, .dist = 0.5, .clock = {10, 5, 9}},
      {.running = true, .station = 4, .speed = 30, .dist = 900, .power = 3, .clock = {10, 6, 0}},
      {.running = false, .station = 5, .speed = 0, .dist = 1.5, .clock = {10, 9, 30}},
      {.loaded = 0},
  };

  ScopedWorkingFolder folder;
  ScopedLogHooks logHooks;
  std::mutex serviceMutex;  // the service's script is read on the server's threads
  std::deque<std::string> keycheckReplies;
  bool holdFirstKeycheck = false;
  int keychecks = 0;
  Gate keycheckHeld;
  HttpsTestServer server;  // outlives the programs, whose connections close first
  DataHandler app;
  WideString storedKey = u"KEY-A";  // the key each start finds stored
  FakeProcessMemory& memory = SharedMemory();
  FakeProcessSystem processes;
};

TEST_F(ProgramLoopTest, ARunOpenedBeforeAFailedKeyCheckKeepsItsNewSessionAndArrivesWhenTheKeyIsBack) {
  // Regression: a failed check dropped the "new_session" of the run the game was already in, and the
  // run's stops and "end" went out with an empty "session" once the key was accepted.
  keycheckReplies = {R"({"status":"maintenance"})"};
  holdFirstKeycheck = true;
  Show(memory, Frame{.station = 3});  // the game is in a run when the program starts
  Program program(app, storedKey, server.BaseUrl(), processes);
  ASSERT_TRUE(program.loop.RunPass());  // the keycheck goes, then the game check opens the session
  ASSERT_EQ(program.network.inFlight.size(), 2u) << "keycheck and new_session";
  keycheckHeld.Open();
  ASSERT_TRUE(RunUntil(program, [&] { return !program.account.HasKey(); })) << "the failed check clears the key";
  ASSERT_NO_FATAL_FAILURE(Passes(program, 100));
  EXPECT_EQ(server.RequestCount(), 1u) << "only the keycheck went";

  program.account.SetKey(u"KEY-A");  // the login window stores the key entered again
  ASSERT_NO_FATAL_FAILURE(Drive(program, kRun));
  ASSERT_TRUE(AllSent(program));
  ExpectTheWholeRun(Ordered(), "KEY-A");
  EXPECT_EQ(program.outbox.Count(), 0);
  EXPECT_EQ(Log().find("dropped"), std::string::npos) << Log();
}

TEST_F(ProgramLoopTest, AKeyClearedInAGameCheckPassMakesNoRecordWithoutAKey) {
  // Regression: the game check ran after the pump in the pass where a failed check had cleared the
  // key, and the stop it made carried "key":"" and was never recorded.
  keycheckReplies = {R"({"status":"maintenance"})"};
  holdFirstKeycheck = true;
  Show(memory, Frame{.station = 3, .speed = 20, .limit = 60, .dist = 100, .brake = 3});
  Program program(app, storedKey, server.BaseUrl(), processes);
  ASSERT_NO_FATAL_FAILURE(Passes(program, MainLoop::kPassesBetweenGameChecks + 1));  // the session opens
  // The train reaches the next station; the check's answer comes just before the next game check.
  Show(memory, Frame{.running = false, .station = 4, .speed = 0, .dist = 0.5, .clock = {10, 5, 9}});
  keycheckHeld.Open();
  // The keycheck is the one exchange on its way (the records wait for the key): its answer is back,
  // and the next pump handles it.
  ASSERT_TRUE(program.network.WaitForAttemptEnd(std::chrono::steady_clock::now() + kPatience))
      << "no answer to the keycheck";
  ASSERT_TRUE(program.loop.RunPass());  // the pump clears the key; the game check is due
  EXPECT_FALSE(program.account.HasKey());
  for (const std::unique_ptr<NetMsg>& message : program.network.inFlight) {
    EXPECT_NE(KeyOf(*message), "") << "a message made without a key";
  }

  program.account.SetKey(u"KEY-A");
  ASSERT_NO_FATAL_FAILURE(Drive(program, {kRun.begin() + 3, kRun.end()}));
  ASSERT_TRUE(AllSent(program));
  ExpectTheWholeRun(Ordered(), "KEY-A");
}

TEST_F(ProgramLoopTest, AnotherAccountsRowsWaitWhenACheckFailsAndAnotherKeyIsUsed) {
  // Regression: the rows of key A handed over at the login's start were dropped as "key refused"
  // once its check failed and key B was entered, although the service never refused key A.
  {
    Program offline(app, storedKey, kNoService, processes);  // yesterday's run, driven with no network
    Show(memory, Frame{.station = 3});
    ASSERT_NO_FATAL_FAILURE(Drive(offline, kRun));
    ASSERT_EQ(offline.outbox.Count(), 4);
  }
  Show(memory, Frame{.loaded = 0});
  keycheckReplies = {R"({"status":"maintenance"})"};
  {
    Program program(app, storedKey, server.BaseUrl(), processes);
    ASSERT_TRUE(RunUntil(program, [&] { return !program.account.HasKey(); }));
    program.account.SetKey(u"KEY-B");  // another account
    std::vector<Frame> runB = kRun;
    for (Frame& frame : runB) frame.train = "5678B";
    ASSERT_NO_FATAL_FAILURE(Drive(program, runB));
    ASSERT_TRUE(AllSent(program));
    ExpectTheWholeRun(Ordered(), "KEY-B", "5678B");
    EXPECT_EQ(program.outbox.Count(), 4) << "key A's rows are kept";
    EXPECT_EQ(program.tracker.records.WaitingAside(), 4u);
  }
  EXPECT_EQ(Log().find("dropped"), std::string::npos) << Log();

  const std::size_t before = server.RequestCount();
  storedKey = u"KEY-A";
  Program again(app, storedKey, server.BaseUrl(), processes);
  ASSERT_TRUE(RunUntil(again, [&] { return again.outbox.Count() == 0; }));
  ExpectTheWholeRun(Ordered(before), "KEY-A");
}

TEST_F(ProgramLoopTest, OtherKeysOldRowsArePrunedOnlyOnceAKeyIsAccepted) {
  // Regression: rows of another key older than the retention were pruned at the login's start, so a
  // mistyped key cost them.
  const std::int64_t longAgo = Outbox::SystemSeconds() - Outbox::kOtherKeyRetentionSeconds - 3600;
  {
    Outbox old("outbox.db", [&] { return longAgo; });
    ASSERT_TRUE(old.Open());
    OutboxRecord opened{0, RecordKind::NewSession, NewSessionFields("KEY-A", "1.0.19", 1, "1234M", 0), std::nullopt,
                        old.NextSessionRef(), ""};
    ASSERT_NE(old.Append(opened, Account::KeyTag("KEY-A")), 0);
  }
  keycheckReplies = {R"({"status":"err"})", R"({"status":"ok"})"};
  storedKey = u"KEY-MISTYPED";
  Program program(app, storedKey, server.BaseUrl(), processes);
  ASSERT_TRUE(RunUntil(program, [&] { return !program.account.HasKey(); }));
  EXPECT_EQ(program.account.login_failure(), LoginFailureKeyRejected);
  EXPECT_EQ(program.outbox.Count(), 1) << "pruned for a key the service refused";

  program.account.SetKey(u"KEY-B");
  ASSERT_TRUE(RunUntil(program, [&] { return program.account.logged_in(); }));
  EXPECT_EQ(program.outbox.Count(), 0) << "kept past its time once a key was accepted";
}

TEST_F(ProgramLoopTest, AKeyTheServiceRefusesDropsWhatWasMadeUnderItAndTheNextRunOpensANewSession) {
  keycheckReplies = {R"({"status":"err"})"};
  holdFirstKeycheck = true;
  Show(memory, Frame{.station = 3});
  Program program(app, storedKey, server.BaseUrl(), processes);
  ASSERT_TRUE(program.loop.RunPass());  // the session opens before the check is answered
  keycheckHeld.Open();
  ASSERT_TRUE(RunUntil(program, [&] { return !program.account.HasKey(); }));
  EXPECT_EQ(program.outbox.Count(), 0) << "the refused key's rows are gone";
  EXPECT_NE(Log().find("key refused: 1 messages made under it dropped"), std::string::npos) << Log();

  // Another key for the rest of that run: the run is over; the next one is recorded under it.
  program.account.SetKey(u"KEY-B");
  ASSERT_NO_FATAL_FAILURE(Drive(program, kRun));
  ASSERT_TRUE(AllSent(program));
  EXPECT_TRUE(Ordered().empty()) << "a record of the refused session went out";
  std::vector<Frame> next = {Frame{.station = 3}};
  next.insert(next.end(), kRun.begin(), kRun.end());
  ASSERT_NO_FATAL_FAILURE(Drive(program, next));
  ASSERT_TRUE(AllSent(program));
  ExpectTheWholeRun(Ordered(), "KEY-B");
}

TEST_F(ProgramLoopTest, RecordingFollowsTheSettingFromTheNextAttachOneFilePerAttach) {
  Show(memory, Frame{.station = 3});
  Program program(app, storedKey, server.BaseUrl(), processes);
  std::vector<Frame> run = {Frame{.station = 3}};
  run.insert(run.end(), kRun.begin(), kRun.end());
  ASSERT_NO_FATAL_FAILURE(Drive(program, run));
  EXPECT_TRUE(RecordingsFolder().Recordings().empty()) << "off by default";

  app.settings.record_game_data = true;  // ticked in the Settings window while the game runs
  ASSERT_NO_FATAL_FAILURE(Drive(program, {Frame{.loaded = 0}}));
  EXPECT_TRUE(RecordingsFolder().Recordings().empty()) << "the game attached before keeps going unrecorded";

  // The game ends (the program closes its handle) and is started again: the next attach records,
  // until that game ends.
  for (int start = 0; start < 2; ++start) {
    program.tracker.process.reset();
    ASSERT_NO_FATAL_FAILURE(Drive(program, run));
  }
  // The second recording ends with its game, which stays closed while the records go out: every
  // game check of the passes that wait for them would add a fill to a recording still open.
  program.tracker.process.reset();
  processes.processes.clear();
  ASSERT_TRUE(AllSent(program));

  const std::vector<std::filesystem::path> files = RecordingsFolder().Recordings();
  ASSERT_EQ(files.size(), 2u);
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.string());
    const ParsedRecording recording = ParseRecording(folder.ReadFile(file.generic_string()));
    EXPECT_EQ(recording.error, "");
    EXPECT_EQ(recording.header.programVersion, app.app_version);
    EXPECT_EQ(recording.header.gameVersion, "1.0.1.654");
    // One fill a game check, and the new session's second reading.
    ASSERT_EQ(recording.fills.size(), run.size() + 1);
    EXPECT_EQ(recording.fills.front().rows[0], std::string(1, '\1'));
    EXPECT_EQ(recording.fills.back().rows[0], std::string(1, '\0'));
  }
  EXPECT_EQ(Log(), "");
}

}  // namespace

namespace {

// A game closed during a run sends no "end"; its run used to stay "記録中" in the history until
// another run started or the program restarted.
TEST_F(ProgramLoopTest, AGameThatClosesDuringARunEndsThatRunForTheHistory) {
  Program program(app, storedKey, server.BaseUrl(), processes);
  std::vector<std::uint64_t> over;
  program.tracker.onRunOver = [&over](std::uint64_t serial) { over.push_back(serial); };
  ASSERT_NO_FATAL_FAILURE(Drive(program, {kRun[0], kRun[1]}));
  const std::uint64_t run = program.tracker.SessionSerial();
  ASSERT_TRUE(program.tracker.records.Offered(run));
  EXPECT_EQ(std::count(over.begin(), over.end(), run), 0);

  // The player closed the game: the process held has ended.
  struct EndedGame : GameProcess {
    bool Read(std::uint64_t, void*, std::size_t) override { return false; }
    bool ExitCode(std::uint32_t& code) override {
      code = 0;
      return true;
    }
  };
  program.tracker.process = std::make_unique<EndedGame>();
  ASSERT_NO_FATAL_FAILURE(Passes(program, MainLoop::kPassesBetweenGameChecks + 1));
  EXPECT_GE(std::count(over.begin(), over.end(), run), 1);
}

}  // namespace
