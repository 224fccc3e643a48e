// A restart of the program in the middle of a run, under Wine against the fake game and the local
// service: the run goes on as one session, and the history shows one run, marked as continued.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "tests/system/system_fixture.h"
#include "tools/local_service/records.h"

namespace {

using namespace system_test;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// The line of the run as the history names it (keihintohoku, line 1).
const std::string kLine = "京浜東北・根岸線";

// The run's scenario: the menu with the run's values in place, then the scenario loaded. The test
// drives the stations itself, so that each step waits for what the program has done.
constexpr char kScenario[] =
    "at 0: set lineRaw Lines/keihintohoku/data\n"
    "at 0: set trainNumRaw 1234A_05\n"
    "at 0: set clockTime 10:00:00\n"
    "at 0: set departureTime 10:00:30\n"
    "at 0: set stationIndex 0\n"
    "at 0: set speedLimit 60\n"
    "at 0: set stopDistance 1500\n"
    "at 0: set brakeNotch 4\n"
    "at 2000: set isLoaded 1\n";

// True once nobody holds the SQLite file with an exclusive lock, as the program does while it runs.
// A killed Windows program's lock goes only when the Wine server has seen the process end.
bool FileFree(const fs::path& file) {
  sqlite3* db = nullptr;
  int code = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (code == SQLITE_OK) {
    code = sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; SELECT count(*) FROM sqlite_master", nullptr, nullptr,
                        nullptr);
  }
  sqlite3_close_v2(db);
  return code == SQLITE_OK;
}

class ContinuedRun : public SystemTest {
 protected:
  // The game reaches station `station`: the train stands at its stop position, then the index rises
  // (the value that starts the stop record written last).
  void Arrive(Child& game, int station) {
    const std::string minute = std::to_string(10 * station);
    for (const std::string& command : std::vector<std::string>{
             "set isRunning 0", "set speed 0", "set stopDistance 1.5", "set clockTime 10:" + minute + ":0",
             "set departureTime 10:" + minute + ":30", "set stationIndex " + std::to_string(station)}) {
      ASSERT_TRUE(game.Send(command)) << command;
    }
  }
  // Requests from `from` on that the condition accepts.
  static bool Since(const Requests& requests, std::size_t from, const std::function<bool(const json&)>& match) {
    for (std::size_t i = from; i < requests.size(); ++i) {
      if (match(requests[i])) return true;
    }
    return false;
  }
};

// A restart mid-run used to split the run in two sessions at the service: the first without its
// "end", the second opened by a "new_session" in the middle of the line.
TEST_F(ContinuedRun, AProgramKilledBetweenStationsAndStartedAgainGoesOnWithItsSession) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  const fs::path scenario = folder / "run.txt";
  std::ofstream(scenario, std::ios::binary) << kScenario;
  Child& game = StartGame(scenario.string());
  ASSERT_TRUE(WaitFor(HasAccepted("new_session"), 60s)) << Describe(service->Requests());
  ASSERT_NO_FATAL_FAILURE(Arrive(game, 1));
  // The first stop answered and its answer read: nothing of the run waits when the program goes.
  ExpectHistory({kLine + " | 1234A | 1 | 記録中", "未送信の記録：0件"}, 60s);
  ASSERT_FALSE(HasFailure());

  program->Kill();  // as a crash, an update or a player who closed it by mistake would end it
  program.reset();
  ASSERT_NO_FATAL_FAILURE(Arrive(game, 2));  // passed while the program was not running
  for (const char* file : {"history.db", "outbox.db"}) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!FileFree(work / file)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << file << " is still held 30 s after its program ended";
      std::this_thread::sleep_for(100ms);
    }
  }
  const std::size_t before = service->Requests().size();
  ASSERT_NO_FATAL_FAILURE(StartProgram({.requestsBefore = before}));
  const std::string session = ReplyMsg(AcceptedOrdered(service->Requests()).at(0));
  // Tracking again, its reports under the run's session at the station reached meanwhile.
  ASSERT_TRUE(WaitFor(
      [&](const Requests& requests) {
        return Since(requests, before, [&](const json& request) {
          return Type(request) == "info" && SessionOf(request) == session &&
                 local_service::FormField(request, "last_station") == "2";
        });
      },
      60s))
      << Describe(service->Requests());
  ASSERT_NO_FATAL_FAILURE(Arrive(game, 3));
  ASSERT_TRUE(WaitFor(HasAccepted("stop", 2), 60s)) << Describe(service->Requests());
  ASSERT_TRUE(game.Send("set isLoaded 0"));
  ASSERT_TRUE(WaitFor(HasAccepted("end"), 60s)) << Describe(service->Requests());

  const Requests requests = service->Requests();
  SCOPED_TRACE(Describe(requests));
  // One session: its opening, the stops the program saw, one "end", all under its name.
  const Requests ordered = AcceptedOrdered(requests);
  std::vector<std::string> records;
  for (const json& request : ordered) {
    records.push_back(Type(request) + (Type(request) == "stop" ? " " + request["json"]["station"].dump() : ""));
    if (Type(request) != "new_session") {
      EXPECT_EQ(SessionOf(request), session) << request["raw"];
    }
  }
  EXPECT_EQ(records, (std::vector<std::string>{"new_session", "stop 1", "stop 3", "end"}));
  int openings = 0;
  for (const json& request : requests) {
    if (Type(request) == "new_session") ++openings;
    if (Type(request) == "info") {
      EXPECT_EQ(SessionOf(request), session) << request["raw"];
    }
  }
  EXPECT_EQ(openings, 1) << "a session opened again";
  ExpectHistory({kLine + " | 1234A（再開） | 2 | 送信済み", "未送信の記録：0件"});
  ExpectProgramAlive();
  EXPECT_EQ(ErrorLog(), "");
}

}  // namespace
