// The whole system at work: the program built for the local service, run under Wine against the
// fake game (tools/scenarios) and the local service, each test a real run. What the service receives
// is checked message by message; what the user sees is read from the program's windows by the probe.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "account/account.h"
#include "storage/outbox.h"
#include "tests/support/tcp_relay.h"
#include "tests/system/system_fixture.h"
#include "tests/system/whole_run_records.h"
#include "tools/local_service/faults.h"
#include "tools/local_service/records.h"
#include "tools/local_service/service.h"
#include "wire/form_fields.h"

namespace {

using namespace system_test;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// The line of tools/scenarios/whole_run.txt as the history names it.
const std::string kWholeRunLine = "京浜東北・根岸線";

class WholeSystem : public SystemTest {};

// The whole run's record as the player opens it from the history ("記録を見る" on its newest run): its
// heading's line and train, then one row per stop, its cells joined by " | ". Read again until it is
// `expected` (the rows come a moment after the window), at most 20 s.
void ExpectWholeRunRecord(const std::vector<std::string>& expected) {
  std::vector<std::string> seen;
  const auto end = std::chrono::steady_clock::now() + 20s;
  do {
    const ProbeResult record = Probe({"record"});
    seen = record.lines;
    if (!seen.empty()) {
      const std::string lineAndTrain = kWholeRunLine + "\u3000" + "1234A" + "\u3000";
      seen.front() = seen.front().rfind(lineAndTrain, 0) == 0 ? "heading of the run" : "heading: " + seen.front();
    }
    std::vector<std::string> wanted = {"heading of the run"};
    wanted.insert(wanted.end(), expected.begin(), expected.end());
    if (record.code == 0 && seen == wanted) return;
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < end);
  ADD_FAILURE() << "the run's record: " << testing::PrintToString(seen);
}

// The rows of tools/scenarios/whole_run.txt's three stops (whole_run_records.cpp holds their records).
const std::vector<std::string> kWholeRunRecordRows = {
    "1 | 10:03:10 | 10:03:40 | 0.80 | 68.5 | 68.5 |  | ",
    "2 | 10:07:05 | 10:07:35 | -2.50 | 84.0 |  | あり | ",
    "3 | 10:10:20 | 10:10:50 | -7.50 | 62.0 |  |  | あり",
};

TEST_F(WholeSystem, AWholeRunArrivesCompleteAndInOrder) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  WatchStatusLine();
  StartGame("whole_run.txt");
  ASSERT_TRUE(WaitFor(HasAccepted("end"), 150s)) << "no end within 150 s:" << Describe(service->Requests());
  const std::vector<json> requests = service->Requests();
  SCOPED_TRACE(Describe(requests));

  // Every message once, accepted, no fault, nothing odd about it.
  for (const json& request : requests) {
    EXPECT_TRUE(Accepted(request)) << request.dump();
    EXPECT_FALSE(request.contains("notes")) << request.dump();
    EXPECT_EQ(request["path"], "/api/apisend");
    for (const auto& header : request["headers"]) EXPECT_EQ(header.dump().find(kSystemTestKey), std::string::npos);
  }
  ASSERT_EQ(Type(requests[0]), "keycheck");
  ASSERT_NO_FATAL_FAILURE(ExpectTheWholeRun(requests));
  const std::string session = ReplyMsg(AcceptedOrdered(requests)[0]);
  EXPECT_EQ(Type(requests.back()), "end") << "a message after the end";

  // Progress reports all along, for this session, with their station in step with the run.
  const std::regex infoForm("dist=-?[0-9]+\\.[0-9]{6}&key=" + std::string(kSystemTestKey) + "&last_station=([0-3])&session=" +
                            session + "&type=info");
  int infos = 0, lastStation = 0;
  std::set<int> stations;
  for (const json& request : requests) {
    if (Type(request) != "info") continue;
    ++infos;
    std::smatch match;
    const std::string raw = request["raw"];
    ASSERT_TRUE(std::regex_match(raw, match, infoForm)) << raw;
    const int station = std::stoi(match[1]);
    EXPECT_GE(station, lastStation) << raw;
    lastStation = station;
    stations.insert(station);
  }
  EXPECT_GE(infos, 10);
  EXPECT_EQ(stations, (std::set<int>{0, 1, 2, 3}));

  const std::vector<std::string> texts = StatusTexts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& text) { return text.rfind("取得中 - ", 0) == 0; }))
      << ::testing::PrintToString(texts);
  // The player sees the run in the history: one row, sent, with its three stops.
  ExpectHistory({kWholeRunLine + " | 1234A | 3 | 送信済み", "未送信の記録：0件"});
  ExpectProgramAlive();
  EXPECT_EQ(ErrorLog(), "");
}

TEST_F(WholeSystem, AThirtySecondOutageLosesNothingAndShowsTheRecordsWaiting) {
  ASSERT_NO_FATAL_FAILURE(StartService({"refuse,from=after:stop#1,for=30"}));
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  WatchStatusLine();
  StartGame("commuter_run.txt");
  ASSERT_TRUE(WaitFor(HasAccepted("end"), 180s)) << "no end within 180 s:" << Describe(service->Requests());
  const std::vector<json> requests = service->Requests();
  SCOPED_TRACE(Describe(requests));

  const std::vector<json> ordered = AcceptedOrdered(requests);
  ASSERT_EQ(ordered.size(), 8u);
  EXPECT_EQ(Type(ordered[0]), "new_session");
  const std::string session = ReplyMsg(ordered[0]);
  for (int k = 1; k <= 6; ++k) {
    const std::string minute = std::to_string(k);
    ExpectStopRecord(ordered[static_cast<std::size_t>(k)],
                     {k, 0, 1.5, 30, 95, 95, 0, false, false, "7:" + minute + ":0", "7:" + minute + ":30",
                      {{300, 30, 3}, {1.5, 15, -3}}},
                     session);
  }
  EXPECT_EQ(Type(ordered[7]), "end");
  // Nothing the service accepted came again.
  std::set<std::string> accepted;
  for (const json& request : ordered) EXPECT_TRUE(accepted.insert(request["raw"].get<std::string>()).second);

  // The outage happened where planned, and the records behind it waited for it to end.
  std::vector<std::pair<std::string, double>> events;
  for (const json& record : service->Records()) {
    if (record.contains("event")) events.emplace_back(record["event"], record["t"]);
  }
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[1].first, "refuse_start");
  EXPECT_EQ(events[2].first, "refuse_end");
  EXPECT_GE(events[2].second - events[1].second, 29.9);
  EXPECT_GT(ordered[2]["t"].get<double>(), events[2].second);

  // While the service is away the status line says so, with the records that wait (the line break
  // comes from the probe as \n); once it answers, the usual texts come back.
  const std::regex offline("接続していません！再接続中・・・\\\\n記録は保存され、接続後に送信されます（未送信([0-9]+)件）");
  int largest = 0;
  for (const std::string& text : StatusTexts()) {
    std::smatch match;
    if (std::regex_match(text, match, offline)) largest = std::max(largest, std::stoi(match[1]));
  }
  EXPECT_GE(largest, 2) << "offline text never seen: " << ::testing::PrintToString(StatusTexts());
  EXPECT_TRUE(WaitForLastStatus([](const std::string& text) { return text.rfind("接続していません", 0) != 0; }, 10s))
      << ::testing::PrintToString(StatusTexts());
  ExpectProgramAlive();
  // The outage explains itself once, and its end once (a connection the service closed just as a
  // request went out may have made a streak of its own before).
  const std::regex outageLog(
      "(?:[^\r\n]+ \\[ERROR\\] NetworkHandler: no usable reply from the service: [^\r\n]+\r\n\r\n"
      "[^\r\n]+ \\[ERROR\\] NetworkHandler: the service answers again, after [0-9]+ failed attempts?\r\n\r\n)+");
  EXPECT_TRUE(std::regex_match(ErrorLog(), outageLog)) << ErrorLog();
}

TEST_F(WholeSystem, ARejectedKeyBringsTheLoginBackAndNothingIsSentUntilANewKey) {
  ASSERT_NO_FATAL_FAILURE(StartService({"code=key_fail,type=new_session,count=1"}, {"E2E-BAD-KEY"}));
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  StartGame("two_trains.txt");
  ASSERT_TRUE(WaitFor([](const std::vector<json>& requests) { return requests.size() >= 2; }, 60s));
  ASSERT_EQ(Type(service->Requests()[1]), "new_session");
  EXPECT_EQ(ReplyMsg(service->Requests()[1]), "key_fail");

  ProbeResult shown = Probe({"wait", "LoginWindow", "visible", "20"});
  ASSERT_EQ(shown.code, 0) << ::testing::PrintToString(shown.lines);
  EXPECT_EQ(Probe({"windows"}).lines, (std::vector<std::string>{"MainWindow hidden", "LoginWindow visible"}));
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(service->Requests().size(), 2u) << "sent while there is no key:" << Describe(service->Requests());

  // A key the service refuses: the login window says so.
  ASSERT_EQ(Probe({"enter-key", "E2E-BAD-KEY"}).code, 0);
  ASSERT_TRUE(WaitFor([](const std::vector<json>& requests) { return requests.size() >= 3; }, 30s));
  EXPECT_EQ(service->Requests()[2]["raw"], "key=E2E-BAD-KEY&type=keycheck");
  ASSERT_EQ(Probe({"wait", "LoginWindow", "visible", "20"}).code, 0);
  EXPECT_EQ(Probe({"login-failure"}).Text(), "FAIL: キーは間違っています。");

  // A good one: logged in again, and the next train opens a session under it.
  ASSERT_EQ(Probe({"enter-key", "E2E-KEY-0002"}).code, 0);
  ASSERT_TRUE(WaitFor(HasAccepted("end"), 90s)) << Describe(service->Requests());
  const std::vector<json> requests = service->Requests();
  SCOPED_TRACE(Describe(requests));
  EXPECT_EQ(requests[3]["raw"], "key=E2E-KEY-0002&type=keycheck");
  EXPECT_TRUE(Accepted(requests[3]));
  const std::vector<json> ordered = AcceptedOrdered(requests);
  ASSERT_EQ(ordered.size(), 3u);
  EXPECT_EQ(ordered[0]["raw"],
            std::string("key=E2E-KEY-0002&last_station=0&line=3&train_num=5678B&type=new_session&version=") +
                BUILD_VERSION);
  EXPECT_EQ(ordered[1]["json"]["key"], "E2E-KEY-0002");
  EXPECT_EQ(ordered[1]["json"]["time"], json({{"arrive", "9:32:0"}, {"depart", "9:32:30"}}));
  EXPECT_EQ(Type(ordered[2]), "end");
  for (std::size_t i = 4; i < requests.size(); ++i) {
    EXPECT_EQ(KeyOf(requests[i]), "E2E-KEY-0002") << requests[i].dump();
  }
  EXPECT_EQ(Probe({"windows"}).lines, (std::vector<std::string>{"MainWindow visible", "LoginWindow hidden"}));
  ExpectProgramAlive();
  // A refused key is no failure of the program: nothing logged.
  EXPECT_EQ(ErrorLog(), "");
  // The new key went to the protected store, not into the settings file.
  EXPECT_EQ(ReadFile(folder / "config.json").find("E2E-KEY-0002"), std::string::npos);
}

TEST_F(WholeSystem, AnErrorCodeHaltsTheSessionWithItsTextAndOneLogEntry) {
  ASSERT_NO_FATAL_FAILURE(StartService({"code=version_fail,type=stop,count=1"}));
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  WatchStatusLine();
  StartGame("short_run.txt");
  ASSERT_TRUE(WaitFor(HasAccepted("end"), 90s)) << Describe(service->Requests());
  const std::vector<json> requests = service->Requests();
  SCOPED_TRACE(Describe(requests));

  std::vector<std::string> types;
  for (const json& request : requests) {
    if (IsOrdered(request)) types.push_back(Type(request));
  }
  EXPECT_EQ(types, (std::vector<std::string>{"new_session", "stop", "end"}));
  const auto stop = std::find_if(requests.begin(), requests.end(), [](const json& r) { return Type(r) == "stop"; });
  ASSERT_NE(stop, requests.end());
  EXPECT_EQ(ReplyMsg(*stop), "version_fail");
  const std::vector<std::string> texts = StatusTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "FAIL: 取得ソフトの最新版をダウンロードしてください。"), texts.end())
      << ::testing::PrintToString(texts);

  // One ERROR entry: the code, the session (GAME), no snapshot (SNAP), the message and its reply
  // (REC, without the key). The date's 月 and 日 are Shift_JIS.
  const std::string log = ErrorLog();
  const std::regex entry(
      "[0-9]+\x8C\x8E[0-9]+\x93\xFA [0-9]+:[0-9]+\\.[0-9]+ \\[ERROR\\] version_fail: \r\n"
      "  GAME:\r\n  > STATUS [34]\r\n  > chuo 1234T\r\n  > 1,[-0-9.]+,[-0-9.]+\r\n  > GraphLen: 3\r\n"
      "  SNAPSHOT_WRITE_FAIL: nullptr\r\n"
      "  REC:\r\n  > pro: true, final: true\r\n  > que: 1\r\n  > \\| msg: version_fail\r\n  > \\| status: err\r\n"
      "\r\n");
  EXPECT_TRUE(std::regex_match(log, entry)) << local_service::ToHex(log) << "\n" << log;
  ExpectNoKeyInErrorLog();
  ExpectProgramAlive();
}

TEST_F(WholeSystem, TheProgramOutlivesAKilledGameAndTracksTheNextRun) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  WatchStatusLine();
  Child& first = StartGame("short_run.txt");
  ASSERT_TRUE(WaitFor(
      [](const std::vector<json>& requests) {
        return std::any_of(requests.begin(), requests.end(), [](const json& r) { return Type(r) == "stop"; });
      },
      60s));
  first.Kill();
  EXPECT_TRUE(WaitForStatus([](const std::string& text) { return text == "ゲームプロセスを待機中"; }, 20s))
      << ::testing::PrintToString(StatusTexts());
  ExpectProgramAlive();

  StartGame("short_run.txt");
  ASSERT_TRUE(WaitFor(HasAccepted("end", 2), 90s)) << Describe(service->Requests());
  const std::vector<json> requests = service->Requests();
  SCOPED_TRACE(Describe(requests));
  const std::vector<json> ordered = AcceptedOrdered(requests);
  std::vector<std::string> types;
  for (const json& request : ordered) types.push_back(Type(request));
  // The first session ends when the new game is seen at its menu; the second is a new session.
  ASSERT_EQ(types, (std::vector<std::string>{"new_session", "stop", "end", "new_session", "stop", "end"}));
  const std::string firstSession = ReplyMsg(ordered[0]);
  const std::string secondSession = ReplyMsg(ordered[3]);
  EXPECT_NE(firstSession, secondSession);
  EXPECT_EQ(local_service::FormField(ordered[2], "session"), firstSession);
  EXPECT_EQ(ordered[4]["json"]["session"], secondSession);
  EXPECT_EQ(local_service::FormField(ordered[5], "session"), secondSession);
  for (const std::size_t stop : {1u, 4u}) {
    EXPECT_EQ(ordered[stop]["json"]["station"], 1);
    EXPECT_EQ(ordered[stop]["json"]["time"], json({{"arrive", "9:2:0"}, {"depart", "9:2:30"}}));
  }
  ExpectProgramAlive();
  EXPECT_EQ(ErrorLog(), "");
}

TEST_F(WholeSystem, AnUnsupportedGameVersionIsRefusedAndNothingIsSent) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  WatchStatusLine();
  const auto gameStarted = std::chrono::steady_clock::now();
  StartGame("short_run.txt", false);
  const std::string refusal =
      "この取得ソフトがゲームのバージョン1.0.2.100を対応しておりません。取得ソフトの最新版をダウンロード必要があります。";
  EXPECT_TRUE(WaitForStatus([&](const std::string& text) { return text == refusal; }, 30s))
      << ::testing::PrintToString(StatusTexts());
  // Past the scenario's load (2 s) and its station stop (11 s): still only the login.
  std::this_thread::sleep_until(gameStarted + 13s);
  const std::vector<json> requests = service->Requests();
  ASSERT_EQ(requests.size(), 1u) << Describe(requests);
  EXPECT_EQ(Type(requests[0]), "keycheck");
  EXPECT_EQ(StatusTexts().back(), refusal);
  ExpectProgramAlive();
  EXPECT_EQ(ErrorLog(), "");
}

// A second start of the program while the first one tracks a run (a second click on the shortcut,
// or a start at sign-in beside one by hand): it ends at once and has touched nothing, the first one
// comes to the front and goes on, and the service receives the run once.
TEST_F(WholeSystem, StartedInTheTrayAWholeRunIsTrackedAndSentWithTheWindowHidden) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  // As the sign-in task starts it.
  ASSERT_NO_FATAL_FAILURE(StartProgram({.arguments = {"/tray"}}));
  WatchStatusLine();
  const auto mainWindow = [] { return Probe({"windows"}).lines; };
  const std::vector<std::string> hidden = {"MainWindow hidden", "LoginWindow hidden"};
  EXPECT_EQ(mainWindow(), hidden);
  bool iconThere = false;
  for (const auto until = std::chrono::steady_clock::now() + 20s; !iconThere && std::chrono::steady_clock::now() < until;)
    iconThere = Probe({"tray-icon"}).code == 0;
  EXPECT_TRUE(iconThere) << "no icon in the notification area";

  StartGame("whole_run.txt");
  ASSERT_TRUE(WaitFor(
      [](const std::vector<json>& requests) {
        return std::any_of(requests.begin(), requests.end(), [](const json& r) { return Type(r) == "stop"; });
      },
      120s))
      << "no stop record within 120 s:" << Describe(service->Requests());
  EXPECT_EQ(mainWindow(), hidden) << "shown during the run";
  ASSERT_TRUE(WaitFor(HasAccepted("end"), 150s)) << "no end within 150 s:" << Describe(service->Requests());
  const std::vector<json> requests = service->Requests();
  SCOPED_TRACE(Describe(requests));
  ExpectTheWholeRun(requests);
  const std::vector<std::string> texts = StatusTexts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& text) { return text.rfind("取得中 - ", 0) == 0; }))
      << ::testing::PrintToString(texts);
  EXPECT_EQ(mainWindow(), hidden) << "shown by the end of the run";

  // The icon brings the window back; its menu's "終了" ends the program as closing the window does.
  ASSERT_EQ(Probe({"tray-click"}).code, 0);
  EXPECT_EQ(Probe({"wait", "MainWindow", "visible", "20"}).code, 0);
  ASSERT_EQ(Probe({"tray-quit"}).code, 0);
  const std::optional<int> code = program->Wait(30s);
  ASSERT_TRUE(code.has_value()) << "still running 30 s after 終了";
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(ErrorLog(), "");
}

TEST_F(WholeSystem, ASecondStartEndsAtOnceAndTheServiceReceivesOneStream) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  WatchStatusLine();
  StartGame("whole_run.txt");
  ASSERT_TRUE(WaitFor(
      [](const std::vector<json>& requests) {
        return std::any_of(requests.begin(), requests.end(),
                           [](const json& r) { return Type(r) == "new_session" && Accepted(r); });
      },
      60s))
      << "the first copy did not open the session:" << Describe(service->Requests());
  // Out of the way, so that coming to the front can be seen.
  ASSERT_EQ(Probe({"minimise"}).code, 0);
  ProbeResult front;
  for (const auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    front = Probe({"front"});
    if (front.lines.size() == 2 && front.lines[1] == "MainWindow minimised") break;
  }
  ASSERT_EQ(front.lines.size(), 2u) << ::testing::PrintToString(front.lines);
  ASSERT_EQ(front.lines[1], "MainWindow minimised");

  const auto started = std::chrono::steady_clock::now();
  Child second(UnderWine(ThePaths().Program()), folder.string(), (folder / "second-stderr.txt").string());
  ASSERT_TRUE(second.Started());
  const std::optional<int> code = second.Wait(60s);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(code.has_value()) << "the second copy still runs after 60 s";
  EXPECT_EQ(*code, 0) << ReadFile(folder / "second-stderr.txt");
  std::printf("[ timing   ] the second start ended after %.2f s (Wine's start of a program included)\n", took);
  EXPECT_EQ(ErrorLog(), "") << "the second copy wrote to error.log";

  // The first copy's main window was restored in front.
  for (const auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    front = Probe({"front"});
    if (front.lines == std::vector<std::string>{"MainWindow", "MainWindow restored"}) break;
  }
  EXPECT_EQ(front.lines, (std::vector<std::string>{"MainWindow", "MainWindow restored"}));

  ASSERT_TRUE(WaitFor(HasAccepted("end"), 150s)) << "no end within 150 s:" << Describe(service->Requests());
  const std::vector<json> requests = service->Requests();
  SCOPED_TRACE(Describe(requests));
  ExpectTheWholeRun(requests);
  std::map<std::string, int> counts;
  for (const json& request : requests) {
    if (Type(request) != "info") ++counts[Type(request) == "stop" ? "stop " + request["json"]["station"].dump() : Type(request)];
  }
  EXPECT_EQ(counts, (std::map<std::string, int>{
                        {"keycheck", 1}, {"new_session", 1}, {"stop 1", 1}, {"stop 2", 1}, {"stop 3", 1}, {"end", 1}}));
  const std::vector<std::string> texts = StatusTexts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& text) { return text.rfind("取得中 - ", 0) == 0; }))
      << ::testing::PrintToString(texts);
  ExpectProgramAlive();
  EXPECT_EQ(ErrorLog(), "");
}

// Regression: quitting while the sender thread was in an exchange could crash the program at exit
// (OpenSSL's exit-time clean-up ran under the thread). Each round the service holds the login's reply
// back a little longer, so that it comes before, during and after the program's exit.
TEST_F(WholeSystem, QuittingWhileAReplyIsHeldBackNeverCrashes) {
  constexpr int kRounds = 20;
  std::vector<std::string> holds;
  for (int round = 1; round <= kRounds; ++round) {
    holds.push_back("slow=" + std::to_string(round * 0.1) + ",type=keycheck,count=1");
  }
  ASSERT_NO_FATAL_FAILURE(StartService(holds));
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    ASSERT_NO_FATAL_FAILURE(StartProgram({.requestsBefore = static_cast<std::size_t>(round)}));  // its login is being held
    ASSERT_EQ(Probe({"close"}).code, 0);
    const std::optional<int> code = program->Wait(60s);
    ASSERT_TRUE(code.has_value()) << "the program did not end";
    EXPECT_EQ(*code, 0) << ReadFile(folder / "program-stderr.txt");
    program.reset();
  }
  EXPECT_EQ(service->Requests().size(), static_cast<std::size_t>(kRounds)) << Describe(service->Requests());
  EXPECT_EQ(ErrorLog(), "");
}

TEST_F(WholeSystem, ARunDrivenWhileTheServiceRefusesEveryConnectionArrivesWholeWhenItIsBack) {
  // The service goes away once the login is answered and stays away past the end of the run.
  ASSERT_NO_FATAL_FAILURE(StartService({"refuse,from=after:keycheck#1,for=100"}));
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  Child& game = StartGame("whole_run.txt");
  ASSERT_TRUE(game.Wait(240s).has_value()) << "the run did not end";
  EXPECT_TRUE(AcceptedOrdered(service->Requests()).empty()) << "the run was not driven offline";
  ExpectHistory({kWholeRunLine + " | 1234A | 3 | 送信待ち（5件）", "未送信の記録：5件"});
  // Its result is there at once, offline: each stop as the program made it.
  ExpectWholeRunRecord(kWholeRunRecordRows);
  EXPECT_TRUE(AcceptedOrdered(service->Requests()).empty()) << "the service came back before the history was read";
  ASSERT_TRUE(WaitFor(HasAccepted("end"), 300s)) << "no end after the outage:" << Describe(service->Requests());
  const std::vector<json> requests = service->Requests();
  SCOPED_TRACE(Describe(requests));
  ExpectTheWholeRun(requests);
  EXPECT_EQ(Type(requests.back()), "end") << "a message after the end";
  ExpectHistory({kWholeRunLine + " | 1234A | 3 | 送信済み", "未送信の記録：0件"});
  ExpectProgramAlive();
  ExpectOnlyOutagesInErrorLog();
}

TEST_F(WholeSystem, ARunDrivenBeforeTheFirstLoginIsAnsweredArrivesWhole) {
  ASSERT_NO_FATAL_FAILURE(StartService({"refuse,from=0,for=110"}));
  ASSERT_NO_FATAL_FAILURE(StartProgram({.waitForLogin = false}));
  WatchStatusLine();
  Child& game = StartGame("whole_run.txt");
  ASSERT_TRUE(game.Wait(240s).has_value()) << "the run did not end";
  EXPECT_TRUE(service->Requests().empty()) << "the service was reached during the run";
  // Offline is said from the start, and with the whole run waiting once it is over.
  EXPECT_TRUE(WaitForLastStatus(
      [](const std::string& text) {
        return text == "接続していません！再接続中・・・\\n記録は保存され、接続後に送信されます（未送信5件）";
      },
      10s))
      << ::testing::PrintToString(StatusTexts());
  ASSERT_TRUE(WaitFor(HasAccepted("end"), 300s)) << "no end after the outage:" << Describe(service->Requests());
  const std::vector<json> requests = service->Requests();
  SCOPED_TRACE(Describe(requests));
  ASSERT_EQ(Type(requests.front()), "keycheck");
  ExpectTheWholeRun(requests);
  ExpectProgramAlive();
  ExpectOnlyOutagesInErrorLog();
}

// A check that fails for another reason than the key ("maintenance") clears the key, and the login
// window asks for it; the run the program recorded before that waits and arrives whole, under its
// "new_session" and name, once the key is entered again in the login window.
TEST_F(WholeSystem, ARunRecordedBeforeAFailedKeyCheckArrivesWholeWhenTheKeyIsEnteredAgain) {
  // No service while the run is driven; then the first keycheck that gets through is answered
  // "maintenance".
  ASSERT_NO_FATAL_FAILURE(StartService({"refuse,from=0,for=110", "status=maintenance,type=keycheck,count=1"}));
  ASSERT_NO_FATAL_FAILURE(StartProgram({.waitForLogin = false}));
  Child& game = StartGame("whole_run.txt");
  ASSERT_TRUE(game.Wait(240s).has_value()) << "the run did not end";
  EXPECT_TRUE(service->Requests().empty()) << "the service was reached during the run";

  ProbeResult shown = Probe({"wait", "LoginWindow", "visible", "200"});
  ASSERT_EQ(shown.code, 0) << ::testing::PrintToString(shown.lines) << Describe(service->Requests());
  EXPECT_EQ(Probe({"login-failure"}).Text(), "FAIL: ソフトの実行でのエラーが発生されました。");
  {
    const std::vector<json> requests = service->Requests();
    ASSERT_EQ(requests.size(), 1u) << Describe(requests);
    EXPECT_EQ(Type(requests[0]), "keycheck");
    EXPECT_EQ(requests[0]["reply"]["body"], R"({"status":"maintenance"})");
  }

  ASSERT_EQ(Probe({"enter-key", kSystemTestKey}).code, 0);
  ASSERT_TRUE(WaitFor(HasAccepted("end"), 120s)) << "no end after the key was entered again:" << Describe(service->Requests());
  const std::vector<json> requests = service->Requests();
  SCOPED_TRACE(Describe(requests));
  EXPECT_EQ(requests[1]["raw"], std::string("key=") + kSystemTestKey + "&type=keycheck");
  ExpectTheWholeRun(requests);
  EXPECT_EQ(Type(requests.back()), "end") << "a message after the end";
  EXPECT_EQ(Probe({"windows"}).lines, (std::vector<std::string>{"MainWindow visible", "LoginWindow hidden"}));
  ExpectProgramAlive();
  ExpectOnlyOutagesInErrorLog();
}

// SQLite's answer to a reader that takes the outbox the way the program does (exclusive locking):
// SQLITE_OK once nobody holds the file.
int TryOutbox(const fs::path& file, std::string& error) {
  sqlite3* db = nullptr;
  int code = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (code == SQLITE_OK) {
    code = sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; SELECT count(*) FROM sqlite_master", nullptr, nullptr,
                        nullptr);
  }
  error = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
  sqlite3_close_v2(db);
  return code & 0xFF;
}

// The rows of the program's outbox, once the program is gone. A killed Windows program's lock on the
// file is let go only when the Wine server has seen the process end, a moment after the kill: until
// then the file is busy, and a reader that took "busy" for "no rows" would see records vanish. So
// this waits (bounded) until the file can be taken, and fails the test when it cannot be read.
void ReadOutboxRows(const fs::path& folder, std::vector<OutboxRecord>& rows, const std::string& key = kSystemTestKey) {
  rows.clear();
  const fs::path file = folder / "outbox.db";
  ASSERT_TRUE(fs::is_regular_file(file)) << "no outbox in " << folder;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    std::string error;
    const int code = TryOutbox(file, error);
    if (code == SQLITE_OK) break;
    ASSERT_TRUE(code == SQLITE_BUSY || code == SQLITE_LOCKED) << "the outbox cannot be read: " << error;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the outbox is still held 30 s after its program ended";
    std::this_thread::sleep_for(100ms);
  }
  Outbox outbox(file);
  ASSERT_TRUE(outbox.Open()) << "the outbox did not open (see error.log in " << fs::current_path() << ")";
  rows = outbox.Pending(Account::KeyTag(key));
  ASSERT_TRUE(outbox.available()) << "reading the outbox's rows failed (see error.log in " << fs::current_path() << ")";
}

// Every byte of the outbox's files.
std::string OutboxBytes(const fs::path& folder) {
  std::string bytes;
  for (const char* suffix : {"", "-wal", "-journal", "-shm"}) bytes += ReadFile(folder / ("outbox.db" + std::string(suffix)));
  return bytes;
}

TEST_F(WholeSystem, RecordsWaitingWhenTheProgramIsKilledArriveAfterItIsStartedAgain) {
  // The service goes away once the login is answered, for the whole run and a while after it.
  ASSERT_NO_FATAL_FAILURE(StartService({"refuse,from=after:keycheck#1,for=110"}));
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  Child& game = StartGame("whole_run.txt");
  ASSERT_TRUE(game.Wait(240s).has_value()) << "the run did not end";
  program->Kill();  // as a crash or a power cut would end it
  program.reset();

  std::vector<OutboxRecord> kept;
  ASSERT_NO_FATAL_FAILURE(ReadOutboxRows(folder, kept));
  std::vector<std::string> kinds;
  for (const OutboxRecord& row : kept) kinds.push_back(std::string(KindName(row.kind)));
  EXPECT_EQ(kinds, (std::vector<std::string>{"new_session", "stop", "stop", "stop", "end"}));
  EXPECT_EQ(OutboxBytes(folder).find(kSystemTestKey), std::string::npos) << "the key is in the outbox's files";
  EXPECT_TRUE(AcceptedOrdered(service->Requests()).empty()) << "the run was not driven offline";

  ASSERT_NO_FATAL_FAILURE(StartProgram({.waitForLogin = false}));
  // After the restart the history still knows the run, and that it waits.
  ExpectHistory({kWholeRunLine + " | 1234A | 3 | 送信待ち（5件）", "未送信の記録：5件"}, 60s);
  EXPECT_TRUE(AcceptedOrdered(service->Requests()).empty()) << "the service came back before the history was read";
  ASSERT_TRUE(WaitFor(HasAccepted("end"), 300s)) << "no end after the outage:" << Describe(service->Requests());
  const std::vector<json> requests = service->Requests();
  SCOPED_TRACE(Describe(requests));
  ExpectTheWholeRun(requests);
  ExpectHistory({kWholeRunLine + " | 1234A | 3 | 送信済み", "未送信の記録：0件"});
  ExpectProgramAlive();
  ExpectOnlyOutagesInErrorLog();
}

// What an ordered record holds apart from the key and the session's name (which it may get only
// when sent): its type and its other members.
std::string Signature(const std::string& type, const FormFields& form, const std::optional<json>& body) {
  if (body) {
    json rest = *body;
    rest.erase("key");
    rest.erase("session");
    return type + " " + rest.dump();
  }
  std::string signature = type;
  for (const auto& [name, value] : form) {
    if (name != "key" && name != "session") signature += " " + name + "=" + value;
  }
  return signature;
}

std::string RowField(const OutboxRecord& row, const char* name) {
  const auto found = row.fields.find(name);
  return found == row.fields.end() ? std::string() : found->second;
}

std::string Signature(const OutboxRecord& row) {
  return Signature(std::string(KindName(row.kind)), row.fields, row.body);
}

std::string Signature(const json& request) {
  if (request.contains("json")) return Signature(Type(request), {}, request["json"]);
  const json fields = request.value("form", json::object());
  FormFields form;
  for (const auto& [name, value] : fields.items()) form.emplace(name, local_service::FormField(request, name));
  return Signature(Type(request), form, std::nullopt);
}

// Which record of which session a record is: the session's train number (the kill test gives every
// session its own), the type, and for a stop its station.
std::string Identity(const std::string& type, const std::string& train, const std::string& station) {
  return train + " " + type + (type == "stop" ? " " + station : "");
}

// A run for the kill test on the Chuo Rapid line: the menu, then `hops` short hops, one station every
// 5 s (each arrival k gives the stop record of commuter_run.txt's arrival k), back to the menu, and
// the game closes. It sets no train number: the test gives each session its own. Timing rules as in
// whole_run.txt.
std::string KillTestRun(int hops) {
  std::string steps =
      "at 0: set lineRaw Lines/chuo/data\nat 0: set clockTime 7:00:00\nat 0: set departureTime 7:00:30\n"
      "at 0: set stationIndex 0\nat 0: set speedLimit 95\nat 0: set stopDistance 1200\nat 0: set brakeNotch 4\n"
      "at 2000: set isLoaded 1\n";
  const auto at = [&](int ms, const std::string& command) { steps += "at " + std::to_string(ms) + ": " + command + "\n"; };
  for (int k = 1; k <= hops; ++k) {
    const int start = 5000 * k;
    for (const char* command : {"set stopDistance 300", "set brakeNotch 0", "set powerNotch 3", "set speed 30",
                                "set isRunning 1"}) {
      at(start, command);
    }
    for (const char* command : {"set powerNotch 0", "set brakeNotch 3", "set speed 15"}) at(start + 1000, command);
    at(start + 2000, "set stopDistance 1.5");
    for (const char* command : {"set speed 0", "set isRunning 0", "set brakeNotch 4"}) at(start + 3000, command);
    at(start + 4000, "set clockTime 7:" + std::to_string(k) + ":0");
    at(start + 4000, "set departureTime 7:" + std::to_string(k) + ":30");
    at(start + 4000, "set stationIndex " + std::to_string(k));
  }
  at(5000 * (hops + 1), "set isLoaded 0");
  at(5000 * (hops + 1) + 3000, "exit");
  return steps;
}

// The program killed at random moments of runs, most of them during an outage that the test begins
// once the program is logged in and ends after the kill, and started again each time: every ordered
// record that was in its outbox when it was killed arrives, each matched to the very record the
// service accepted, and the stream keeps its order and its sessions' names. Every session has a train
// number of its own (each program life and each run gets one), so a record's identity is its
// session's train number, its type and its station, and a lost record cannot hide behind a like one
// of another session. During an outage the service answers every request with HTTP 500, so it sees
// which records the program tries to send; the kill comes only after it has seen one, so rows are
// always kept then, and those very records must be among them. A record whose exchange a kill cut
// short may arrive twice (it is sent again after the restart); such duplicates are counted and
// printed. LOCOMIL_KILLS sets the number of kills (scripts/soak.sh asks for 50).
TEST_F(WholeSystem, KillingTheProgramAtRandomMomentsLosesNoRecord) {
  const char* asked = std::getenv("LOCOMIL_KILLS");
  const int kills = asked != nullptr ? std::max(1, std::atoi(asked)) : 3;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const auto randomMs = [&](int from, int to) {
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(from, to)(random));
  };
  constexpr double kServiceSeconds = 2 * 60 * 60;
  ASSERT_NO_FATAL_FAILURE(StartService({}, {}, kServiceSeconds));
  // An outage is the service stopped and another one on the same port that answers every request
  // with HTTP 500; after it, one that answers again. Each keeps its own record file.
  std::vector<std::unique_ptr<local_service::Service>> stopped;
  const auto replaceService = [&](bool failing) {
    service->Stop();
    stopped.push_back(std::move(service));
    local_service::Options options;
    options.port = LocalServicePort();
    options.maxSeconds = kServiceSeconds;
    options.recordPath = (folder / ("records-" + std::to_string(stopped.size()) + ".jsonl")).string();
    if (failing) {
      std::string error;
      options.faults.push_back(*local_service::ParseFaultRule("status500", error));
    }
    service = std::make_unique<local_service::Service>(options);
    std::string error;
    ASSERT_TRUE(service->Start(error)) << error;
  };

  std::vector<std::string> trains;
  // Gives the game a train number no session had before; false when the game did not take it (it has
  // just ended).
  const auto newTrain = [&](Child& game) {
    char number[16];
    std::snprintf(number, sizeof number, "K%04zu", trains.size() + 1);
    trains.push_back(number);
    const auto answers = [&] {
      const std::vector<std::string> lines = game.Lines();
      return std::count_if(lines.begin(), lines.end(),
                           [](const std::string& line) { return line == "ok" || line.rfind("error", 0) == 0; });
    };
    const auto before = answers();
    if (!game.Send(std::string("set trainNumRaw ") + number + "_01")) return false;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (answers() == before) {
      if (std::chrono::steady_clock::now() >= deadline || !game.Running()) return false;
      std::this_thread::sleep_for(20ms);
    }
    return game.Lines().back() == "ok";
  };
  // A game that has just ended must not end this process when it is told its next train number.
  std::signal(SIGPIPE, SIG_IGN);
  int runs = 0;
  // Starts a run of `hops` stations with a train number of its own; the game has not loaded it yet.
  const auto startRun = [&](int hops) -> Child* {
    const fs::path scenario = folder / ("run-" + std::to_string(++runs) + ".txt");
    std::ofstream(scenario, std::ios::binary) << KillTestRun(hops);
    Child& game = StartGame(scenario.string());
    EXPECT_TRUE(newTrain(game)) << "the game did not take its train number: " << ::testing::PrintToString(game.Lines());
    return &game;
  };

  struct KeptRow {
    OutboxRecord row;
    std::string train;  // from its session's "new_session" row, when the outbox held that too
  };
  std::map<std::int64_t, KeptRow> kept;  // every row seen in the outbox after a kill, by its id
  int outageKills = 0, killsThatKept = 0;
  Child* game = nullptr;
  for (int kill = 0; kill < kills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill + 1));
    // Two kills in three during an outage; every third with the service up, where an exchange may be
    // cut short.
    const bool duringOutage = kill % 3 != 2;
    // This program life's session gets a train number of its own; a game that has ended gives way to
    // a new run.
    if (game == nullptr || !newTrain(*game)) {
      ASSERT_TRUE(game == nullptr || !game->Running()) << "the game did not take its train number";
      ASSERT_NO_FATAL_FAILURE(game = startRun(14));
    }
    const std::size_t before = service->Requests().size();
    ASSERT_NO_FATAL_FAILURE(StartProgram({.waitForLogin = false}));
    ASSERT_TRUE(WaitFor(
        [&](const std::vector<json>& requests) {
          for (std::size_t i = before; i < requests.size(); ++i) {
            if (Type(requests[i]) == "keycheck" && Accepted(requests[i])) return true;
          }
          return false;
        },
        90s))
        << "the program did not log in within 90 s";

    std::vector<json> failed;  // the ordered records the program tried to send during the outage
    if (duringOutage) {
      ++outageKills;
      std::this_thread::sleep_for(randomMs(0, 4000));  // when the outage begins
      ASSERT_NO_FATAL_FAILURE(replaceService(true));
      const auto deadline = std::chrono::steady_clock::now() + 120s;
      while (!WaitFor([](const std::vector<json>& requests) { return std::any_of(requests.begin(), requests.end(), IsOrdered); },
                      500ms)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no record tried within 120 s of the outage's start";
        ASSERT_TRUE(program->Running()) << "the program ended by itself: " << ReadFile(folder / "program-stderr.txt");
        if (!game->Running()) {
          ASSERT_NO_FATAL_FAILURE(game = startRun(14));  // more records to come
        }
      }
      std::this_thread::sleep_for(randomMs(0, 5000));  // the random moment itself
    } else {
      std::this_thread::sleep_for(randomMs(1000, 12000));
    }
    ASSERT_TRUE(program->Running()) << "the program ended by itself: " << ReadFile(folder / "program-stderr.txt");
    program->Kill();
    program.reset();
    if (duringOutage) {
      for (const json& request : service->Requests()) {
        if (IsOrdered(request)) failed.push_back(request);
      }
    }

    std::vector<OutboxRecord> rows;
    ASSERT_NO_FATAL_FAILURE(ReadOutboxRows(folder, rows));
    EXPECT_EQ(OutboxBytes(folder).find(kSystemTestKey), std::string::npos) << "the key is in the outbox's files";
    // A record the service answered with 500 was never completed: its row is still there.
    for (const json& request : failed) {
      EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const OutboxRecord& row) {
        return Signature(row) == Signature(request) &&
               (Type(request) == "new_session" || row.sessionName == SessionOf(request));
      })) << "a record tried during the outage is not in the outbox: " << request["raw"];
    }
    if (!rows.empty()) ++killsThatKept;
    std::printf("[ kill %3d ] %s: %zu rows kept\n", kill + 1,
                duringOutage ? "during an outage" : "with the service up", rows.size());
    for (const OutboxRecord& row : rows) {
      KeptRow& entry = kept[row.id];
      entry.row = row;
      for (const OutboxRecord& opening : rows) {
        if (opening.kind == RecordKind::NewSession && opening.session == row.session) entry.train = RowField(opening, "train_num");
      }
    }
    if (duringOutage) {
      ASSERT_NO_FATAL_FAILURE(replaceService(false));
    }
  }

  // A last run, of one station, driven with the program alive to its end: its "end" is the last
  // record of the stream, so once it is accepted everything kept before it has been.
  game->Kill();
  ASSERT_NO_FATAL_FAILURE(StartProgram({.waitForLogin = false}));
  ASSERT_NO_FATAL_FAILURE(startRun(1));
  const std::string lastTrain = trains.back();
  const auto lastRunEnded = [&](const std::vector<json>& requests) {
    std::string lastName;
    for (const json& request : AcceptedOrdered(requests)) {
      if (Type(request) == "new_session" && local_service::FormField(request, "train_num") == lastTrain) {
        lastName = ReplyMsg(request);
      }
      if (!lastName.empty() && Type(request) == "end" && SessionOf(request) == lastName) return true;
    }
    return false;
  };
  ASSERT_TRUE(WaitFor(lastRunEnded, 600s)) << "the last run's end did not arrive" << Describe(service->Requests());

  std::vector<json> requests;
  for (const auto& earlier : stopped) {
    const std::vector<json> some = earlier->Requests();
    requests.insert(requests.end(), some.begin(), some.end());
  }
  const std::vector<json> last = service->Requests();
  requests.insert(requests.end(), last.begin(), last.end());
  SCOPED_TRACE(Describe(requests));
  const std::vector<json> accepted = AcceptedOrdered(requests);

  // What the service accepted, by identity.
  std::map<std::string, std::string> trainOfSession;  // the service's names of the sessions
  for (const json& request : accepted) {
    if (Type(request) == "new_session") trainOfSession[ReplyMsg(request)] = local_service::FormField(request, "train_num");
  }
  std::map<std::string, std::vector<std::string>> acceptedByIdentity;  // identity -> signatures
  for (const json& request : accepted) {
    const std::string type = Type(request);
    std::string train = local_service::FormField(request, "train_num");
    if (type != "new_session") {
      const auto named = trainOfSession.find(SessionOf(request));
      ASSERT_NE(named, trainOfSession.end()) << "a record of a session the service never named: " << request["raw"];
      train = named->second;
    }
    const std::string station = type == "stop" ? request["json"]["station"].dump() : "";
    acceptedByIdentity[Identity(type, train, station)].push_back(Signature(request));
  }

  // Every kept row arrived as the very record it is.
  int lost = 0;
  std::map<std::string, std::int64_t> rowOfIdentity;
  for (const auto& [id, entry] : kept) {
    const OutboxRecord& row = entry.row;
    std::string train = row.kind == RecordKind::NewSession ? RowField(row, "train_num") : entry.train;
    if (!row.sessionName.empty()) {
      const auto named = trainOfSession.find(row.sessionName);
      EXPECT_NE(named, trainOfSession.end()) << "row " << id << " names a session the service never named";
      if (named != trainOfSession.end()) {
        if (!train.empty()) {
          EXPECT_EQ(train, named->second) << "row " << id;
        }
        train = named->second;
      }
    }
    const std::string identity =
        Identity(std::string(KindName(row.kind)), train, row.kind == RecordKind::Stop && row.body ? (*row.body)["station"].dump() : "");
    EXPECT_FALSE(train.empty()) << "row " << id << " (" << KindName(row.kind) << "): its session cannot be told";
    EXPECT_TRUE(rowOfIdentity.emplace(identity, id).second)
        << "rows " << rowOfIdentity[identity] << " and " << id << " are one record: " << identity;
    const auto found = acceptedByIdentity.find(identity);
    if (train.empty() || found == acceptedByIdentity.end() ||
        std::find(found->second.begin(), found->second.end(), Signature(row)) == found->second.end()) {
      ++lost;
      ADD_FAILURE() << "lost: row " << id << ", " << identity << ": " << Signature(row);
    }
  }
  EXPECT_EQ(lost, 0);
  EXPECT_GT(kept.size(), 0u) << "no row was kept at any kill";
  int twice = 0;
  for (const auto& [identity, signatures] : acceptedByIdentity) twice += static_cast<int>(signatures.size()) - 1;

  // The stream: sessions of "new_session", stops of rising stations and at most one "end", each under
  // the name the service gave its session. A record sent again right after itself is a duplicate.
  int duplicates = 0;        // a stop or an end accepted twice
  int repeatedOpenings = 0;  // a new_session accepted twice
  std::string session, previousRaw;
  int lastStation = -1;
  bool ended = true;
  for (const json& request : accepted) {
    const std::string raw = request["raw"].get<std::string>();
    const std::string type = Type(request);
    const bool again = raw == previousRaw;
    previousRaw = raw;
    if (type == "new_session") {
      // Sent again after a kill cut its exchange short: named again, and its records follow under
      // the new name.
      if (again) ++repeatedOpenings;
      session = ReplyMsg(request);
      lastStation = -1;
      ended = false;
      continue;
    }
    if (again) {
      ++duplicates;
      continue;
    }
    EXPECT_FALSE(ended) << "a record after its session's end: " << raw;
    if (type == "stop") {
      EXPECT_EQ(request["json"]["session"], session) << raw;
      EXPECT_GT(request["json"]["station"].get<int>(), lastStation) << raw;
      lastStation = request["json"]["station"].get<int>();
    } else {
      EXPECT_EQ(raw, std::string("key=") + kSystemTestKey + "&session=" + session + "&type=end");
      ended = true;
    }
  }
  EXPECT_EQ(twice, duplicates + repeatedOpenings) << "a record accepted twice, not right after itself";
  std::printf("[ kills    ] %d kills (%d during outages) over %d runs and %zu sessions' trains: %zu rows kept at %d "
              "kills, %zu arrived, %d lost; %zu ordered records accepted, %d stop or end records twice, %d "
              "new_session twice\n",
              kills, outageKills, runs, trains.size(), kept.size(), killsThatKept, kept.size() - lost, lost,
              accepted.size(), duplicates, repeatedOpenings);
  ExpectOnlyOutagesInErrorLog();
}

// An outbox that is garbage, or that cannot be opened (a folder in its way): one entry in error.log,
// the garbage kept aside (the folder left where it is), and the run tracked and delivered as without
// an outbox. (A read-only file is
// no test here: the tests run as root, for whom Wine's read-only files are writable. A full disk is
// tested on the outbox itself.)
TEST_F(WholeSystem, AnUnusableOutboxIsSetAsideOnceAndTheRunIsStillDelivered) {
  for (const bool folderInTheWay : {false, true}) {
    SCOPED_TRACE(folderInTheWay ? "a folder where the outbox should be" : "an outbox of garbage");
    if (folderInTheWay) {
      EndPrefixProcesses();
      service.reset();
      for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
      ASSERT_TRUE(StartPrefixServer());
      fs::create_directories(folder / "outbox.db" / "a folder");
    } else {
      std::ofstream(folder / "outbox.db", std::ios::binary) << std::string(5000, 'x') << "not a database";
    }
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    StartGame("whole_run.txt");
    ASSERT_TRUE(WaitFor(HasAccepted("end"), 150s)) << "no end within 150 s:" << Describe(service->Requests());
    const std::vector<json> requests = service->Requests();
    SCOPED_TRACE(Describe(requests));
    ExpectTheWholeRun(requests);
    ExpectProgramAlive();

    const std::string log = ErrorLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), '['), 1) << "one entry: " << log;
    EXPECT_NE(log.find("[ERROR]"), std::string::npos) << log;
    EXPECT_NE(log.find("[ERROR] Outbox Open: "), std::string::npos) << log;
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().rfind("outbox.db.broken-", 0) == 0) ++aside;
    }
    if (folderInTheWay) {
      EXPECT_TRUE(fs::exists(folder / "outbox.db" / "a folder")) << "a folder is not the outbox's to move";
      EXPECT_EQ(aside, 0);
    } else {
      EXPECT_NE(log.find("the file is kept as outbox.db.broken-"), std::string::npos) << log;
      EXPECT_EQ(aside, 1) << "the unusable file is not kept aside";
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// The soak of every fault a player's machine brings, mixed at random moments over SOAK_MINUTES
// (scripts/soak.sh runs it; without SOAK_MINUTES it is skipped, so the test command leaves it out).

// One fault met by the soak: what it was and when (the service's seconds).
struct SoakEvent {
  std::string kind;
  double start = 0;
  double end = 0;
  bool tracking = false;  // a game ran at its end: the program had something to send
};

// Where Wine runs `exe` as a process of this run's prefix: the pids whose command line names it.
std::vector<pid_t> WinePidsOf(const std::string& exe) {
  std::vector<pid_t> pids;
  const std::string name = fs::path(exe).filename().string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string commandLine = ReadFile(entry.path() / "cmdline");
    const std::string environment = ReadFile(entry.path() / "environ");
    if (commandLine.find(name) == std::string::npos) continue;
    if (environment.find("WINEPREFIX=" + ThePaths().prefix + std::string(1, '\0')) == std::string::npos) continue;
    pids.push_back(static_cast<pid_t>(std::stoi(pid)));
  }
  return pids;
}

// The program's working set and handle count (benchmarks/resource_probe_win.cpp), "" when unread.
std::string ProgramResources() {
  Child probe(UnderWine(ThePaths().windowsBuild + "/benchmarks/resource_probe.exe"), "", "");
  const std::optional<int> status = probe.Wait(60s);
  std::this_thread::sleep_for(50ms);
  const std::vector<std::string> lines = probe.Lines();
  if (status != 0 || lines.empty()) return "";
  std::string line = lines.front();
  line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
  return line;
}

// Fills the file system of `folder` until it is full; the filler is removed to end it.
void FillDisk(const fs::path& filler) {
  std::FILE* file = std::fopen(filler.c_str(), "wb");
  if (file == nullptr) return;
  const std::string block(64 * 1024, 'x');
  while (std::fwrite(block.data(), 1, block.size(), file) == block.size()) {
  }
  std::fclose(file);
  // What stdio could not place whole, byte by byte.
  const int fd = ::open(filler.c_str(), O_WRONLY | O_APPEND);
  while (fd >= 0 && ::write(fd, "x", 1) == 1) {
  }
  if (fd >= 0) ::close(fd);
}

TEST_F(WholeSystem, EveryFaultAtRandomMomentsLosesNoRecord) {
  const char* asked = std::getenv("SOAK_MINUTES");
  if (asked == nullptr) GTEST_SKIP() << "a soak: scripts/soak.sh runs it (SOAK_MINUTES, default 60)";
  const double soakSeconds = std::max(1.0, std::atof(asked)) * 60;
  const unsigned seed = std::getenv("SOAK_SEED") ? static_cast<unsigned>(std::atol(std::getenv("SOAK_SEED")))
                                                 : std::random_device{}();
  std::printf("[ soak     ] %.0f minutes, seed %u (SOAK_SEED repeats the draws)\n", soakSeconds / 60, seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const auto draw = [&](double from, double to) { return std::uniform_real_distribution<double>(from, to)(random); };
  const auto pause = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
  std::signal(SIGPIPE, SIG_IGN);

  // The service on a port of its own, reached through a relay on the port the program talks to.
  {
    local_service::Options options;
    options.port = 0;
    options.maxSeconds = soakSeconds + 2 * 60 * 60;
    options.recordPath = (folder / "records.jsonl").string();
    service = std::make_unique<local_service::Service>(options);
    std::string error;
    ASSERT_TRUE(service->Start(error)) << error;
  }
  const std::string serviceUrl = service->BaseUrl();
  test_support::TcpRelay relay(std::stoi(serviceUrl.substr(serviceUrl.rfind(':') + 1)), LocalServicePort());
  const auto now = [&] { return service->Elapsed(); };

  // The working folder: a small tmpfs where this machine lets us mount one, so that it can be filled.
  work = folder / "work";
  fs::create_directories(work);
  const bool smallDisk = ::mount("tmpfs", work.c_str(), "tmpfs", 0, "size=24m,mode=0755") == 0;
  std::printf("[ soak     ] working folder %s%s\n", work.c_str(),
              smallDisk ? " (a 24 MiB tmpfs)" : ": no tmpfs could be mounted here, so no full disk is played");
  struct Unmount {
    fs::path work, keep;
    bool mounted;
    ~Unmount() {
      std::error_code ignored;
      fs::copy(work, keep, fs::copy_options::recursive, ignored);  // the program's files, for the artifacts
      if (mounted) ::umount2(work.c_str(), MNT_DETACH);
    }
  } unmount{work, folder / "work-files", smallDisk};

  std::vector<std::string> keys{"E2E-SOAK-0001"};
  std::set<std::string> refusedKeys;
  std::vector<std::string> trains;
  std::vector<SoakEvent> events;
  std::vector<double> kills;
  std::map<std::string, int> faultCounts;
  std::vector<std::string> lifeResources;  // "start ... end ..." of each program life
  std::string lifeStart;
  int runs = 0, secondCopies = 0, secondCopiesThatStayed = 0;
  Child* game = nullptr;

  const auto gameRunning = [&] { return game != nullptr && game->Running(); };
  // Gives the game a train number no session had before, under the key in use now.
  const auto newTrain = [&]() {
    if (!gameRunning()) return false;
    char number[16];
    std::snprintf(number, sizeof number, "S%04zu", trains.size() + 1);
    trains.push_back(number);
    const auto answers = [&] {
      const std::vector<std::string> lines = game->Lines();
      return std::count_if(lines.begin(), lines.end(),
                           [](const std::string& line) { return line == "ok" || line.rfind("error", 0) == 0; });
    };
    const auto before = answers();
    if (!game->Send(std::string("set trainNumRaw ") + number + "_01")) return false;
    for (const auto deadline = std::chrono::steady_clock::now() + 20s; answers() == before;) {
      if (std::chrono::steady_clock::now() >= deadline || !game->Running()) return false;
      std::this_thread::sleep_for(20ms);
    }
    return game->Lines().back() == "ok";
  };
  const auto startRun = [&](int hops) {
    const fs::path scenario = folder / ("run-" + std::to_string(++runs) + ".txt");
    std::ofstream(scenario, std::ios::binary) << KillTestRun(hops);
    game = &StartGame(scenario.string());
    EXPECT_TRUE(newTrain()) << "the game did not take its train number";
  };
  const auto keycheckAccepted = [&](std::size_t from, const std::string& key) {
    return WaitFor(
        [&](const std::vector<json>& requests) {
          for (std::size_t i = from; i < requests.size(); ++i) {
            if (Type(requests[i]) == "keycheck" && KeyOf(requests[i]) == key && Accepted(requests[i])) return true;
          }
          return false;
        },
        90s);
  };
  // Starts the program in the working folder with the key in use, as the player's machine would
  // after a crash: config.json holds the key, the credential store is empty.
  const auto startProgram = [&](bool waitForLogin) {
    const std::size_t before = service->Requests().size();
    ASSERT_NO_FATAL_FAILURE(StartProgram({.waitForLogin = false, .key = keys.back()}));
    lifeStart.clear();
    if (!waitForLogin) return;
    ASSERT_TRUE(keycheckAccepted(before, keys.back())) << "the program did not log in within 90 s";
    lifeStart = ProgramResources();
  };
  const auto endLife = [&] {
    if (!lifeStart.empty()) lifeResources.push_back("start " + lifeStart + ", end " + ProgramResources());
  };

  // Every ordered row the outbox held at a kill, by the key it was kept for.
  struct KeptRow {
    OutboxRecord row;
    std::string key;
    std::string train;
  };
  std::map<std::pair<std::string, std::int64_t>, KeptRow> kept;
  const auto readKept = [&] {
    if (!fs::is_regular_file(work / "outbox.db")) return;
    for (const std::string& key : keys) {
      std::vector<OutboxRecord> rows;
      ASSERT_NO_FATAL_FAILURE(ReadOutboxRows(work, rows, key));
      for (const OutboxRecord& row : rows) {
        KeptRow& entry = kept[{key, row.id}];
        entry.row = row;
        entry.key = key;
        for (const OutboxRecord& opening : rows) {
          if (opening.kind == RecordKind::NewSession && opening.session == row.session) entry.train = RowField(opening, "train_num");
        }
      }
    }
  };
  const auto killProgram = [&] {
    endLife();
    kills.push_back(now());
    program->Kill();
    program.reset();
    ASSERT_NO_FATAL_FAILURE(readKept());
  };
  const auto outage = [&](const std::string& kind, double start) {
    events.push_back({kind, start, now(), gameRunning()});
  };

  ASSERT_NO_FATAL_FAILURE(startRun(14));
  ASSERT_NO_FATAL_FAILURE(startProgram(true));
  std::vector<std::string> kinds = {"kill", "refuse", "status500", "blackhole", "cut", "suspend",
                                    "fulldisk", "secondcopy", "keyrefused", "gamekilled"};
  if (const char* only = std::getenv("SOAK_FAULTS")) {  // some of them, comma-separated
    std::vector<std::string> chosen;
    for (const std::string& kind : kinds) {
      if (("," + std::string(only) + ",").find("," + kind + ",") != std::string::npos) chosen.push_back(kind);
    }
    ASSERT_FALSE(chosen.empty()) << "SOAK_FAULTS names none of the faults";
    kinds = chosen;
  }
  const auto soakEnd = std::chrono::steady_clock::now() + std::chrono::duration<double>(soakSeconds);
  while (std::chrono::steady_clock::now() < soakEnd) {
    if (!program->Running()) {
      ADD_FAILURE() << "the program ended by itself at " << now() << " s: " << ReadFile(folder / "program-stderr.txt");
      program.reset();
      ASSERT_NO_FATAL_FAILURE(readKept());
      if (gameRunning()) newTrain();
      ASSERT_NO_FATAL_FAILURE(startProgram(true));
    }
    if (!gameRunning()) {
      ASSERT_NO_FATAL_FAILURE(startRun(14));
    }
    if (lifeStart.empty()) lifeStart = ProgramResources();  // a life started during an outage
    pause(draw(0, 8));  // the random moment
    std::string kind = kinds[std::uniform_int_distribution<std::size_t>(0, kinds.size() - 1)(random)];
    if (kind == "fulldisk" && !smallDisk) kind = "kill";
    ++faultCounts[kind];
    const double start = now();
    std::printf("[ soak %5.0f s ] %s\n", start, kind.c_str());
    std::fflush(stdout);
    if (kind == "kill") {
      // Half of them during an outage (HTTP 500), where the records wait in the outbox.
      const bool duringOutage = draw(0, 1) < 0.5;
      const double length = draw(10, 40);
      if (duringOutage) {
        std::string error;
        service->AddFault(*local_service::ParseFaultRule(
            "status500,from=" + std::to_string(start) + ",for=" + std::to_string(length), error));
      }
      pause(draw(0.5, duringOutage ? length * 0.8 : 12));
      ASSERT_NO_FATAL_FAILURE(killProgram());
      if (gameRunning()) newTrain();
      const bool outageOver = !duringOutage || now() >= start + length;
      ASSERT_NO_FATAL_FAILURE(startProgram(outageOver));
      if (duringOutage) {
        pause(std::max(0.0, start + length - now()));
        outage("status500", start);
      }
    } else if (kind == "refuse" || kind == "blackhole") {
      relay.SetMode(kind == "refuse" ? test_support::TcpRelay::Mode::Refuse : test_support::TcpRelay::Mode::BlackHole);
      pause(draw(5, 40));
      relay.SetMode(test_support::TcpRelay::Mode::Forward);
      outage(kind, start);
    } else if (kind == "status500") {
      const double length = draw(5, 40);
      std::string error;
      service->AddFault(*local_service::ParseFaultRule(
          "status500,from=" + std::to_string(start) + ",for=" + std::to_string(length), error));
      pause(length);
      outage(kind, start);
    } else if (kind == "cut") {
      // The next record of a kind is taken by the service and its reply cut.
      static const char* const cutTypes[] = {"new_session", "stop", "stop", "end"};
      const std::string type = cutTypes[std::uniform_int_distribution<int>(0, 3)(random)];
      std::string error;
      service->AddFault(*local_service::ParseFaultRule("cut,type=" + type + ",count=1,from=" + std::to_string(start), error));
      WaitFor([&](const std::vector<json>& requests) {
        return std::any_of(requests.begin(), requests.end(), [&](const json& request) {
          return request.value("t", 0.0) >= start && request.value("fault", "").rfind("cut", 0) == 0;
        });
      }, 90s);
    } else if (kind == "suspend") {
      // The machine sleeps: the program and the game stop while the service closes idle connections.
      std::vector<pid_t> stopped = WinePidsOf(ThePaths().Program());
      const std::vector<pid_t> gamePids = WinePidsOf(ThePaths().FakeGame(true));
      stopped.insert(stopped.end(), gamePids.begin(), gamePids.end());
      EXPECT_FALSE(stopped.empty()) << "no Wine process of the program or the game found";
      // One to five minutes, but at most a sixth of a short soak.
      const double length = std::min(draw(60, 300), std::max(20.0, soakSeconds / 6));
      for (const pid_t pid : stopped) ::kill(pid, SIGSTOP);
      pause(length);
      for (const pid_t pid : stopped) ::kill(pid, SIGCONT);
      std::printf("[ soak %5.0f s ] suspend of %zu processes for %.0f s ended\n", now(), stopped.size(), length);
      outage(kind, start);
    } else if (kind == "fulldisk") {
      FillDisk(work / "filler");
      pause(draw(10, 60));
      fs::remove(work / "filler");
      outage(kind, start);
    } else if (kind == "secondcopy") {
      ++secondCopies;
      Child second(UnderWine(ThePaths().Program()), work.string(), (folder / "second-copy-stderr.txt").string());
      if (!second.Wait(60s).has_value()) {
        ++secondCopiesThatStayed;
        ADD_FAILURE() << "a second copy still runs after 60 s";
      }
    } else if (kind == "keyrefused") {
      // The player renews the key on the web site: the service refuses it, the program asks for a
      // key, and the player enters the new one.
      const std::string old = keys.back();
      refusedKeys.insert(old);
      service->AddBadKey(old);
      // The program hears of the refusal with its next request's reply. A request caught earlier in a
      // black hole holds every later one until the read time-out (300 s) gives it up, so the login
      // window may come back only after that.
      bool asked = false;
      for (int tries = 0; tries < 40 && !asked; ++tries) {
        if (!gameRunning()) {
          ASSERT_NO_FATAL_FAILURE(startRun(14));
        }
        asked = Probe({"wait", "LoginWindow", "visible", "10"}).code == 0;
      }
      ASSERT_TRUE(asked) << "the login window did not come back after the key was refused";
      char next[32];
      std::snprintf(next, sizeof next, "E2E-SOAK-%04zu", keys.size() + 1);
      keys.push_back(next);
      const std::size_t before = service->Requests().size();
      EXPECT_EQ(Probe({"enter-key", next}).code, 0);
      if (!keycheckAccepted(before, next)) {
        // As a player would: the program started again, with the new key.
        ADD_FAILURE() << "the new key entered at " << now() << " s was not checked";
        ASSERT_NO_FATAL_FAILURE(killProgram());
        ASSERT_NO_FATAL_FAILURE(startProgram(true));
      }
      if (gameRunning()) newTrain();  // the next records are the new key's
    } else if (kind == "gamekilled") {
      if (gameRunning()) game->Kill();
    }
  }

  // The end: everything well again, a last short run driven to its end. Its "end" is the last
  // record of the stream, so once it is accepted everything before it has been.
  relay.SetMode(test_support::TcpRelay::Mode::Forward);
  if (!program->Running()) {
    ADD_FAILURE() << "the program ended by itself: " << ReadFile(folder / "program-stderr.txt");
    ASSERT_NO_FATAL_FAILURE(startProgram(true));
  }
  if (gameRunning()) game->Kill();
  ASSERT_NO_FATAL_FAILURE(startRun(1));
  const std::string lastTrain = trains.back();
  const auto lastRunEnded = [&](const std::vector<json>& requests) {
    std::string lastName;
    for (const json& request : AcceptedOrdered(requests)) {
      if (Type(request) == "new_session" && local_service::FormField(request, "train_num") == lastTrain) {
        lastName = ReplyMsg(request);
      }
      if (!lastName.empty() && Type(request) == "end" && SessionOf(request) == lastName) return true;
    }
    return false;
  };
  const bool drained = WaitFor(lastRunEnded, 900s);
  endLife();
  program->Kill();
  program.reset();
  ASSERT_NO_FATAL_FAILURE(readKept());
  const std::vector<json> requests = service->Requests();
  EXPECT_TRUE(drained) << "the last run's end did not arrive within 900 s";

  // Every ordered record made, by identity: tried at the service (whatever the answer) or kept in
  // the outbox at a kill.
  std::map<std::string, std::string> trainOfSession;
  for (const json& request : requests) {
    if (Type(request) == "new_session" && Accepted(request)) {
      trainOfSession[ReplyMsg(request)] = local_service::FormField(request, "train_num");
    }
  }
  const auto identityOf = [&](const json& request) -> std::string {
    const std::string type = Type(request);
    std::string train = local_service::FormField(request, "train_num");
    if (type != "new_session") {
      const auto named = trainOfSession.find(SessionOf(request));
      if (named == trainOfSession.end()) return "";
      train = named->second;
    }
    return Identity(type, train, type == "stop" ? request["json"]["station"].dump() : "");
  };
  std::map<std::string, std::string> made;  // identity -> the key it was made under
  std::map<std::string, std::vector<const json*>> acceptances;
  for (const json& request : requests) {
    if (!IsOrdered(request)) continue;
    const std::string identity = identityOf(request);
    EXPECT_FALSE(identity.empty()) << "a record of a session the service never named: " << request["raw"];
    if (identity.empty()) continue;
    made.emplace(identity, KeyOf(request));
    if (Accepted(request)) acceptances[identity].push_back(&request);
  }
  for (const auto& [where, entry] : kept) {
    const OutboxRecord& row = entry.row;
    std::string train = row.kind == RecordKind::NewSession ? RowField(row, "train_num") : entry.train;
    if (train.empty() && !row.sessionName.empty() && trainOfSession.count(row.sessionName)) {
      train = trainOfSession[row.sessionName];
    }
    EXPECT_FALSE(train.empty()) << "row " << where.second << " (" << KindName(row.kind) << "): its session cannot be told";
    if (!train.empty()) {
      made.emplace(Identity(std::string(KindName(row.kind)), train, row.kind == RecordKind::Stop && row.body ? (*row.body)["station"].dump() : ""),
                   entry.key);
    }
  }

  int lost = 0, droppedWithRefusedKey = 0;
  for (const auto& [identity, key] : made) {
    if (acceptances.count(identity)) continue;
    if (refusedKeys.count(key)) {
      ++droppedWithRefusedKey;
      std::printf("[ dropped  ] %s, made under the refused key %s\n", identity.c_str(), key.c_str());
      continue;
    }
    ++lost;
    ADD_FAILURE() << "lost: " << identity << " (key " << key << ")";
  }

  // A record accepted twice, and why: its reply cut, the program killed before it heard the reply,
  // or a black hole holding the reply. Anything else is a fault of the program.
  int twice = 0, unexplained = 0;
  std::map<std::string, int> causes;
  for (const auto& [identity, accepted] : acceptances) {
    if (accepted.size() < 2) continue;
    twice += static_cast<int>(accepted.size()) - 1;
    const json& first = *accepted.front();
    const double t1 = first.value("t", 0.0);
    // Nothing accepted after it before the moment: the program had not heard its reply.
    const auto lastAcceptedBefore = [&](double moment) {
      if (t1 > moment) return false;
      for (const json& request : requests) {
        const double t = request.value("t", 0.0);
        if (t > t1 && t < moment && Accepted(request) && &request != &first) return false;
      }
      return true;
    };
    std::string cause;
    if (first.value("fault", "").rfind("cut", 0) == 0) {
      cause = "reply cut";
    } else if (std::any_of(kills.begin(), kills.end(), lastAcceptedBefore)) {
      cause = "program killed before it heard the reply";
    } else if (std::any_of(events.begin(), events.end(), [&](const SoakEvent& event) {
                 return event.kind == "blackhole" && lastAcceptedBefore(event.start + 0.1);
               })) {
      cause = "reply held by the black hole";
    } else {
      cause = "UNEXPLAINED";
      ++unexplained;
    }
    ++causes[cause];
    std::printf("[ twice    ] %s, %zu times, first at %.1f s: %s\n", identity.c_str(), accepted.size(), t1, cause.c_str());
  }
  EXPECT_EQ(unexplained, 0) << "records accepted twice that no cut reply explains";

  // How long the program took to send again once the service could be reached.
  std::map<std::string, double> longestWait;
  for (const SoakEvent& event : events) {
    if (!event.tracking) continue;
    for (const json& request : requests) {
      if (request.value("t", 0.0) >= event.end && Accepted(request)) {
        longestWait[event.kind] = std::max(longestWait[event.kind], request.value("t", 0.0) - event.end);
        break;
      }
    }
  }

  std::string faults, waits;
  for (const auto& [kind, count] : faultCounts) faults += " " + kind + " " + std::to_string(count);
  for (const auto& [kind, seconds] : longestWait) {
    char text[64];
    std::snprintf(text, sizeof text, " %s %.1f s", kind.c_str(), seconds);
    waits += text;
  }
  std::string twiceCauses;
  for (const auto& [cause, count] : causes) twiceCauses += " " + cause + ": " + std::to_string(count) + ";";
  std::printf("[ soak     ] faults:%s\n", faults.c_str());
  std::printf("[ soak     ] %zu runs, %zu trains, %zu keys (%zu refused), %zu second copies (%d stayed)\n",
              static_cast<std::size_t>(runs), trains.size(), keys.size(), refusedKeys.size(),
              static_cast<std::size_t>(secondCopies), secondCopiesThatStayed);
  std::printf("[ soak     ] records made %zu, accepted %zu, lost %d, dropped with a refused key %d, accepted twice %d "
              "(%s )\n",
              made.size(), acceptances.size(), lost, droppedWithRefusedKey, twice, twiceCauses.c_str());
  std::printf("[ soak     ] longest wait from the service reachable again to the first reply the program got:%s\n",
              waits.c_str());
  if (!lifeResources.empty()) {
    std::printf("[ soak     ] program's working set and handles, first life: %s\n", lifeResources.front().c_str());
    std::printf("[ soak     ] program's working set and handles, last life: %s\n", lifeResources.back().c_str());
  }
  for (std::size_t i = 0; i < lifeResources.size(); ++i) {
    std::printf("[ life %3zu ] %s\n", i + 1, lifeResources[i].c_str());
  }
  EXPECT_EQ(lost, 0);
}

}  // namespace
