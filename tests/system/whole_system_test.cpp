// The whole system at work: the program built for the local service, run under Wine against the
// fake game (tools/scenarios) and the local service, each test a real run. What the service receives
// is checked message by message; what the user sees is read from the program's windows by the probe.

#include <gtest/gtest.h>

#include <algorithm>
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

#include <nlohmann/json.hpp>

#include "server/outbox.h"
#include "tests/system/system_harness.h"
#include "tools/local_service/faults.h"
#include "tools/local_service/records.h"
#include "tools/local_service/service.h"

namespace {

using namespace system_test;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

std::string g_prepareError = "the run-wide set-up did not run";
bool g_prepared = false;

class WineRunEnvironment : public testing::Environment {
 public:
  void SetUp() override { g_prepared = WineRun::Prepare(g_prepareError); }
  void TearDown() override { WineRun::Finish(); }
};
testing::Environment* const kWineRun = testing::AddGlobalTestEnvironment(new WineRunEnvironment);

constexpr char kKey[] = "E2E-KEY-0001";

bool Accepted(const json& request) {
  if (request["reply"]["status"] != 200) return false;
  const json body = json::parse(request["reply"]["body"].get<std::string>(), nullptr, false);
  return body.is_object() && body.value("status", "") == "ok";
}

std::string ReplyMsg(const json& request) {
  const json body = json::parse(request["reply"]["body"].get<std::string>(), nullptr, false);
  return body.is_object() && body.contains("msg") && body["msg"].is_string() ? body["msg"].get<std::string>() : "";
}

std::string Type(const json& request) { return request.value("type", ""); }

std::string KeyOf(const json& request) {
  if (request.contains("json")) return request["json"].value("key", "");
  return local_service::FormField(request, "key");
}

bool IsOrdered(const json& request) {
  const std::string type = Type(request);
  return type == "new_session" || type == "stop" || type == "end";
}

// The ordered messages the service accepted, in arrival order.
std::vector<json> AcceptedOrdered(const std::vector<json>& requests) {
  std::vector<json> found;
  for (const json& request : requests) {
    if (IsOrdered(request) && Accepted(request)) found.push_back(request);
  }
  return found;
}

std::string Describe(const std::vector<json>& requests) {
  return "\n  " + [&] {
    std::string joined;
    for (const std::string& line : local_service::SummaryLines(requests)) joined += line + "\n  ";
    return joined;
  }();
}

struct ExpectedStop {
  int station;
  int stopType;
  double dist;
  double maxSpeed;
  int limitMin;
  int limitMax;
  double overspeed;
  bool kinkyu;
  bool overrun;
  std::string arrive;
  std::string depart;
  std::vector<std::tuple<double, double, int>> graph;  // distance, speed, mascon
};

void ExpectStopRecord(const json& request, const ExpectedStop& expected, const std::string& session) {
  SCOPED_TRACE("stop record for station " + std::to_string(expected.station) + ": " + request["raw"].dump());
  EXPECT_EQ(request["content_type"], "application/json");
  ASSERT_TRUE(request.contains("json"));
  const json& body = request["json"];
  EXPECT_EQ(body["type"], "stop");
  EXPECT_EQ(body["key"], kKey);
  EXPECT_EQ(body["session"], session);
  EXPECT_EQ(body["station"], expected.station);
  EXPECT_TRUE(body["station"].is_number_integer());
  EXPECT_EQ(body["stop_type"], expected.stopType);
  EXPECT_EQ(body["dist"], expected.dist);
  EXPECT_TRUE(body["dist"].is_number_float());
  EXPECT_EQ(body["max_speed"], expected.maxSpeed);
  EXPECT_TRUE(body["max_speed"].is_number_float());
  EXPECT_EQ(body["speed_limit"], json({{"min", expected.limitMin}, {"max", expected.limitMax}}));
  EXPECT_EQ(body["fails"]["overspeed"], expected.overspeed);
  EXPECT_TRUE(body["fails"]["overspeed"].is_number_float());
  EXPECT_EQ(body["fails"]["kinkyu"], expected.kinkyu);
  EXPECT_EQ(body["fails"]["overrun"], expected.overrun);
  EXPECT_EQ(body["time"], json({{"arrive", expected.arrive}, {"depart", expected.depart}}));
  json graph = json::array();
  for (const auto& [distance, speed, mascon] : expected.graph) {
    graph.push_back({{"distance", distance}, {"mascon", mascon}, {"speed", speed}});
  }
  EXPECT_EQ(body["stopgraph"], graph);
  EXPECT_EQ(body.size(), 11u) << "members: " << body.dump();
}

// The stop records of tools/scenarios/whole_run.txt, as the run writes them.
std::vector<ExpectedStop> WholeRunStops() {
  return {
      {1, 0, 0.8, 68.5, 60, 60, 68.5, false, false, "10:3:10", "10:3:40",
       {{450, 58, -2}, {380, 45, -4}, {160, 30, -4}, {70, 18, -4}, {28, 9, -3}, {7.5, 4, -3}, {2, 1.5, -2},
        {0.8, 0.5, -2}}},
      {2, 0, -2.5, 84, 45, 80, 0, true, false, "10:7:5", "10:7:35",
       {{480, 82, 0}, {400, 70, -9}, {240, 40, -5}, {90, 25, -5}, {12, 10, -3}, {1, 3, -3}, {-2.5, 1, -3}}},
      {3, 1, -7.5, 62, 45, 70, 0, false, true, "10:10:20", "10:10:50",
       {{350, 62, 0}, {150, 38, -4}, {35, 20, -4}, {4, 9, -4}, {-7.5, 5, -4}}},
  };
}

// The whole run arrived: "new_session", the three stop records and "end", in order, accepted, with
// the session's name filled in.
void ExpectTheWholeRun(const std::vector<json>& requests) {
  const std::vector<json> ordered = AcceptedOrdered(requests);
  std::vector<std::string> types;
  for (const json& request : ordered) types.push_back(Type(request));
  ASSERT_EQ(types, (std::vector<std::string>{"new_session", "stop", "stop", "stop", "end"}));
  EXPECT_EQ(ordered[0]["raw"],
            std::string("key=") + kKey + "&last_station=0&line=1&train_num=1234A&type=new_session&version=1.0.19");
  const std::string session = ReplyMsg(ordered[0]);
  ASSERT_FALSE(session.empty());
  const std::vector<ExpectedStop> stops = WholeRunStops();
  for (std::size_t i = 0; i < stops.size(); ++i) ExpectStopRecord(ordered[i + 1], stops[i], session);
  EXPECT_EQ(ordered[4]["raw"], std::string("key=") + kKey + "&session=" + session + "&type=end");
}

class WholeSystem : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_prepared) << g_prepareError;
    folder = fs::path(ThePaths().artifacts) / testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(folder);
    fs::create_directories(folder);
    began = std::chrono::steady_clock::now();
    ASSERT_TRUE(StartPrefixServer()) << "the Wine server of the prefix did not start (or one still runs)";
  }

  void TearDown() override {
    // Every Windows process of this test (program, games, probes) goes with the prefix's server;
    // the child objects then only reap them.
    EndPrefixProcesses();
    if (watcher) {
      std::ofstream out(folder / "status-line.txt", std::ios::binary);
      for (const std::string& line : watcher->Lines()) out << line << "\n";
    }
    watcher.reset();
    games.clear();
    program.reset();
    if (service) {
      service->Stop();
      std::ofstream out(folder / "summary.txt", std::ios::binary);
      for (const std::string& line : local_service::SummaryLines(service->Records())) out << line << "\n";
    }
    std::printf("[ timing   ] %s: %.1f s (artifacts in %s)\n",
                testing::UnitTest::GetInstance()->current_test_info()->name(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), folder.c_str());
  }

  void StartService(const std::vector<std::string>& faults = {}, std::set<std::string> badKeys = {},
                    double maxSeconds = 600) {
    local_service::Options options;
    options.port = LocalServicePort();
    options.maxSeconds = maxSeconds;
    options.badKeys = std::move(badKeys);
    options.recordPath = (folder / "records.jsonl").string();
    for (const std::string& text : faults) {
      std::string error;
      auto rule = local_service::ParseFaultRule(text, error);
      ASSERT_TRUE(rule) << text << ": " << error;
      options.faults.push_back(*rule);
    }
    service = std::make_unique<local_service::Service>(options);
    std::string error;
    ASSERT_TRUE(service->Start(error)) << error;
  }

  // A fresh working folder with config.json holding the key (no stored key in the prefix), the
  // program started in it, and its first login received by the service (which has had
  // `requestsBefore` requests before) unless `waitForLogin` is false.
  void StartProgram(std::size_t requestsBefore = 0, bool waitForLogin = true) {
    std::ofstream(folder / "config.json", std::ios::binary)
        << json{{"key", kKey}, {"launch_game", false}, {"isload_alternative", false}}.dump(4);
    ASSERT_EQ(Probe({"forget-key"}).code, 0);
    program = std::make_unique<Child>(UnderWine(ThePaths().Program()), folder.string(),
                                      (folder / "program-stderr.txt").string());
    ASSERT_TRUE(program->Started());
    if (!waitForLogin) return;
    ASSERT_TRUE(WaitFor([&](const std::vector<json>& requests) { return requests.size() > requestsBefore; }, 90s))
        << "no keycheck from the program within 90 s";
    const json keycheck = service->Requests()[requestsBefore];
    EXPECT_EQ(Type(keycheck), "keycheck");
    EXPECT_EQ(keycheck["raw"], std::string("key=") + kKey + "&type=keycheck");
    EXPECT_EQ(keycheck["content_type"], "application/x-www-form-urlencoded");
  }

  void WatchStatusLine() {
    watcher = std::make_unique<Child>(UnderWine(ThePaths().Probe(), {"watch-status", "900"}), "",
                                      (folder / "probe-stderr.txt").string());
  }

  // Starts the fake game with a scenario and waits until it reports ready.
  Child& StartGame(const std::string& scenario, bool supported = true) {
    games.push_back(std::make_unique<Child>(
        UnderWine(ThePaths().FakeGame(supported), {WindowsPath(ThePaths().Scenario(scenario))}), folder.string(),
        (folder / "game-stderr.txt").string(), true));
    Child& game = *games.back();
    EXPECT_TRUE(game.WaitForLine([](const std::string& line) { return line.rfind("ready", 0) == 0; }, 60s))
        << "the fake game did not start: " << ::testing::PrintToString(game.Lines());
    return game;
  }

  bool WaitFor(const std::function<bool(const std::vector<json>&)>& done, std::chrono::milliseconds timeout) {
    return service->WaitForRequests(done, timeout);
  }
  static std::function<bool(const std::vector<json>&)> AcceptedEnd(std::size_t count = 1) {
    return [count](const std::vector<json>& requests) {
      return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [](const json& request) {
               return Type(request) == "end" && Accepted(request);
             })) >= count;
    };
  }

  // The status line texts seen so far.
  std::vector<std::string> StatusTexts() const {
    std::vector<std::string> texts;
    if (!watcher) return texts;
    for (const std::string& line : watcher->Lines()) {
      const std::size_t space = line.find(' ');
      texts.push_back(space == std::string::npos ? "" : line.substr(space + 1));
    }
    return texts;
  }
  bool WaitForStatus(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout) {
    return watcher->WaitForLine(
               [&](const std::string& line) {
                 const std::size_t space = line.find(' ');
                 return space != std::string::npos && match(line.substr(space + 1));
               },
               timeout)
        .has_value();
  }

  // Until the latest status line text is one that `match` accepts (bounded).
  bool WaitForLastStatus(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout) {
    for (const auto until = std::chrono::steady_clock::now() + timeout;; std::this_thread::sleep_for(50ms)) {
      const std::vector<std::string> texts = StatusTexts();
      if (!texts.empty() && match(texts.back())) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
    }
  }

  // error.log: none, or exactly what `check` accepts; never the key.
  std::string ErrorLog() const { return ReadFile(folder / "error.log"); }
  void ExpectNoKeyInErrorLog() const {
    EXPECT_EQ(ErrorLog().find("E2E-KEY"), std::string::npos) << ErrorLog();
  }

  // error.log holds only what an outage writes: a streak of failed attempts explained, and the
  // service answering again.
  void ExpectOnlyOutagesInErrorLog() const {
    const std::string log = ErrorLog();
    std::size_t start = 0;
    while (start < log.size()) {
      std::size_t end = log.find("\r\n\r\n", start);
      if (end == std::string::npos) end = log.size();
      const std::string entry = log.substr(start, end - start);
      EXPECT_TRUE(entry.find("[ERROR] NetworkHandler: no usable reply from the service: ") != std::string::npos ||
                  entry.find("[ERROR] NetworkHandler: the service answers again, after ") != std::string::npos)
          << "an entry an outage does not explain: " << entry;
      start = end + 4;
    }
  }

  void ExpectProgramAlive() {
    EXPECT_TRUE(program && program->Running()) << "the program has ended";
  }

  fs::path folder;
  std::chrono::steady_clock::time_point began;
  std::unique_ptr<local_service::Service> service;
  std::unique_ptr<Child> program;
  std::unique_ptr<Child> watcher;
  std::vector<std::unique_ptr<Child>> games;
};

TEST_F(WholeSystem, AWholeRunArrivesCompleteAndInOrder) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  WatchStatusLine();
  StartGame("whole_run.txt");
  ASSERT_TRUE(WaitFor(AcceptedEnd(), 150s)) << "no end within 150 s:" << Describe(service->Requests());
  const std::vector<json> requests = service->Requests();
  SCOPED_TRACE(Describe(requests));

  // Every message once, accepted, no fault, nothing odd about it.
  for (const json& request : requests) {
    EXPECT_TRUE(Accepted(request)) << request.dump();
    EXPECT_FALSE(request.contains("notes")) << request.dump();
    EXPECT_EQ(request["path"], "/api/apisend");
    for (const auto& header : request["headers"]) EXPECT_EQ(header.dump().find(kKey), std::string::npos);
  }
  ASSERT_EQ(Type(requests[0]), "keycheck");
  const std::vector<json> ordered = AcceptedOrdered(requests);
  std::vector<std::string> types;
  for (const json& request : ordered) types.push_back(Type(request));
  ASSERT_EQ(types, (std::vector<std::string>{"new_session", "stop", "stop", "stop", "end"}));

  const json& opened = ordered[0];
  EXPECT_EQ(opened["raw"],
            std::string("key=") + kKey + "&last_station=0&line=1&train_num=1234A&type=new_session&version=1.0.19");
  const std::string session = ReplyMsg(opened);
  ASSERT_FALSE(session.empty());

  const std::vector<ExpectedStop> stops = WholeRunStops();
  for (std::size_t i = 0; i < stops.size(); ++i) ExpectStopRecord(ordered[i + 1], stops[i], session);
  EXPECT_EQ(ordered[4]["raw"], std::string("key=") + kKey + "&session=" + session + "&type=end");
  EXPECT_EQ(Type(requests.back()), "end") << "a message after the end";

  // Progress reports all along, for this session, with their station in step with the run.
  const std::regex infoForm("dist=-?[0-9]+\\.[0-9]{6}&key=" + std::string(kKey) + "&last_station=([0-3])&session=" +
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
  ExpectProgramAlive();
  EXPECT_EQ(ErrorLog(), "");
}

TEST_F(WholeSystem, AThirtySecondOutageLosesNothingAndShowsTheRecordsWaiting) {
  ASSERT_NO_FATAL_FAILURE(StartService({"refuse,from=after:stop#1,for=30"}));
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  WatchStatusLine();
  StartGame("commuter_run.txt");
  ASSERT_TRUE(WaitFor(AcceptedEnd(), 180s)) << "no end within 180 s:" << Describe(service->Requests());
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
  ASSERT_TRUE(WaitFor(AcceptedEnd(), 90s)) << Describe(service->Requests());
  const std::vector<json> requests = service->Requests();
  SCOPED_TRACE(Describe(requests));
  EXPECT_EQ(requests[3]["raw"], "key=E2E-KEY-0002&type=keycheck");
  EXPECT_TRUE(Accepted(requests[3]));
  const std::vector<json> ordered = AcceptedOrdered(requests);
  ASSERT_EQ(ordered.size(), 3u);
  EXPECT_EQ(ordered[0]["raw"],
            "key=E2E-KEY-0002&last_station=0&line=3&train_num=5678B&type=new_session&version=1.0.19");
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
  ASSERT_TRUE(WaitFor(AcceptedEnd(), 90s)) << Describe(service->Requests());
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
  ASSERT_TRUE(WaitFor(AcceptedEnd(2), 90s)) << Describe(service->Requests());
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

  ASSERT_TRUE(WaitFor(AcceptedEnd(), 150s)) << "no end within 150 s:" << Describe(service->Requests());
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
    ASSERT_NO_FATAL_FAILURE(StartProgram(static_cast<std::size_t>(round)));  // its login is being held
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
  ASSERT_TRUE(WaitFor(AcceptedEnd(), 300s)) << "no end after the outage:" << Describe(service->Requests());
  const std::vector<json> requests = service->Requests();
  SCOPED_TRACE(Describe(requests));
  ExpectTheWholeRun(requests);
  EXPECT_EQ(Type(requests.back()), "end") << "a message after the end";
  ExpectProgramAlive();
  ExpectOnlyOutagesInErrorLog();
}

TEST_F(WholeSystem, ARunDrivenBeforeTheFirstLoginIsAnsweredArrivesWhole) {
  ASSERT_NO_FATAL_FAILURE(StartService({"refuse,from=0,for=110"}));
  ASSERT_NO_FATAL_FAILURE(StartProgram(0, false));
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
  ASSERT_TRUE(WaitFor(AcceptedEnd(), 300s)) << "no end after the outage:" << Describe(service->Requests());
  const std::vector<json> requests = service->Requests();
  SCOPED_TRACE(Describe(requests));
  ASSERT_EQ(Type(requests.front()), "keycheck");
  ExpectTheWholeRun(requests);
  ExpectProgramAlive();
  ExpectOnlyOutagesInErrorLog();
}

// The rows of the program's outbox; the program must not be running.
std::vector<OutboxRecord> OutboxRows(const fs::path& folder) {
  Outbox outbox(folder / "outbox.db");
  if (!outbox.Open()) return {};
  return outbox.Pending(Outbox::KeyTag(kKey));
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

  const std::vector<OutboxRecord> kept = OutboxRows(folder);
  std::vector<std::string> kinds;
  for (const OutboxRecord& row : kept) kinds.push_back(row.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"new_session", "stop", "stop", "stop", "end"}));
  EXPECT_EQ(OutboxBytes(folder).find(kKey), std::string::npos) << "the key is in the outbox's files";
  EXPECT_TRUE(AcceptedOrdered(service->Requests()).empty()) << "the run was not driven offline";

  ASSERT_NO_FATAL_FAILURE(StartProgram(0, false));
  ASSERT_TRUE(WaitFor(AcceptedEnd(), 300s)) << "no end after the outage:" << Describe(service->Requests());
  const std::vector<json> requests = service->Requests();
  SCOPED_TRACE(Describe(requests));
  ExpectTheWholeRun(requests);
  ExpectProgramAlive();
  ExpectOnlyOutagesInErrorLog();
}

// What identifies an ordered record apart from the key and the session's name (which it may get
// only when sent): its type and its other members.
std::string Signature(const std::string& type, const std::function<std::string(const char*)>& field,
                      const std::optional<json>& body) {
  if (body) {
    json rest = *body;
    rest.erase("key");
    rest.erase("session");
    return type + " " + rest.dump();
  }
  std::string signature = type;
  if (type == "new_session") {
    for (const char* name : {"last_station", "line", "train_num", "version"}) signature += std::string(" ") + field(name);
  }
  return signature;
}

std::string Signature(const OutboxRecord& row) {
  return Signature(
      row.kind,
      [&](const char* name) {
        const auto found = row.fields.find(name);
        return found == row.fields.end() ? std::string() : found->second;
      },
      row.body);
}

std::string Signature(const json& request) {
  return Signature(
      Type(request), [&](const char* name) { return local_service::FormField(request, name); },
      request.contains("json") ? std::optional<json>(request["json"]) : std::nullopt);
}

// The program killed at random moments of runs driven through outages, and started again each time:
// every ordered record that was in its outbox when it was killed arrives, and the stream keeps its
// order and its sessions' names. A record whose exchange a kill cut short may arrive twice (it is
// sent again after the restart); such duplicates are counted and printed. LOCOMIL_KILLS sets the
// number of kills (scripts/soak.sh asks for 50).
TEST_F(WholeSystem, KillingTheProgramAtRandomMomentsLosesNoRecord) {
  const char* asked = std::getenv("LOCOMIL_KILLS");
  const int kills = asked != nullptr ? std::max(1, std::atoi(asked)) : 3;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> lifetimeMs(3000, 20000);
  // Outages of 20 s every 60 s, for as long as the test may run.
  std::vector<std::string> outages;
  for (int start = 30; start < 2 * 60 * 60; start += 60) outages.push_back("refuse,from=" + std::to_string(start) + ",for=20");
  ASSERT_NO_FATAL_FAILURE(StartService(outages, {}, 2 * 60 * 60));

  std::map<std::int64_t, std::string> kept;  // every row seen in the outbox after a kill, by its id
  int runs = 0;
  Child* game = nullptr;
  for (int kill = 0; kill < kills; ++kill) {
    if (game == nullptr || !game->Running()) {
      game = &StartGame("whole_run.txt");
      ++runs;
    }
    ASSERT_NO_FATAL_FAILURE(StartProgram(0, false));
    std::this_thread::sleep_for(std::chrono::milliseconds(lifetimeMs(random)));  // the random moment itself
    ASSERT_TRUE(program->Running()) << "the program ended by itself: " << ReadFile(folder / "program-stderr.txt");
    program->Kill();
    program.reset();
    EXPECT_EQ(OutboxBytes(folder).find(kKey), std::string::npos) << "the key is in the outbox's files";
    for (const OutboxRecord& row : OutboxRows(folder)) kept[row.id] = Signature(row);
  }

  // A last run of another train, driven with the program alive to its end: its "end" is the last
  // record of the stream, so once it is accepted everything before it has been.
  ASSERT_TRUE(game->Wait(240s).has_value()) << "the run did not end";
  ASSERT_NO_FATAL_FAILURE(StartProgram(0, false));
  StartGame("short_run.txt");
  const auto lastRunEnded = [](const std::vector<json>& requests) {
    std::string lastName;
    for (const json& request : AcceptedOrdered(requests)) {
      if (Type(request) == "new_session" && local_service::FormField(request, "train_num") == "1234T") {
        lastName = ReplyMsg(request);
      }
      if (!lastName.empty() && Type(request) == "end" && local_service::FormField(request, "session") == lastName) {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(WaitFor(lastRunEnded, 600s)) << "the last run's end did not arrive" << Describe(service->Requests());

  const std::vector<json> requests = service->Requests();
  SCOPED_TRACE(Describe(requests));
  const std::vector<json> accepted = AcceptedOrdered(requests);
  // Every kept row arrived: each signature at least as often as rows of it were kept.
  std::map<std::string, int> missing;
  for (const auto& [id, signature] : kept) ++missing[signature];
  for (const json& request : accepted) --missing[Signature(request)];
  for (const auto& [signature, count] : missing) EXPECT_LE(count, 0) << count << " lost: " << signature;

  // The stream: sessions of "new_session", stops of rising stations and at most one "end", each under
  // the name the service gave its session. A record sent again right after itself is a duplicate.
  int duplicates = 0;       // a stop or an end accepted twice
  int repeatedOpenings = 0;  // a new_session with the same fields right after another
  std::string session, previousRaw;
  int lastStation = -1;
  bool ended = true;
  for (const json& request : accepted) {
    const std::string raw = request["raw"].get<std::string>();
    const std::string type = Type(request);
    const bool again = raw == previousRaw;
    previousRaw = raw;
    if (type == "new_session") {
      // Sent again after a kill cut its exchange short, or a new session opened by a restart at the
      // same station: the service cannot tell them apart, and neither loses a record.
      if (again) ++repeatedOpenings;
      session = ReplyMsg(request);  // a duplicate is named again: its records follow under the new name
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
      EXPECT_EQ(raw, std::string("key=") + kKey + "&session=" + session + "&type=end");
      ended = true;
    }
  }
  std::printf("[ kills    ] %d kills over %d runs: %zu rows kept at kills, %zu ordered records accepted, %d stop or "
              "end records twice, %d new_session repeated right after itself\n",
              kills, runs, kept.size(), accepted.size(), duplicates, repeatedOpenings);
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
    ASSERT_TRUE(WaitFor(AcceptedEnd(), 150s)) << "no end within 150 s:" << Describe(service->Requests());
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

}  // namespace
