// The player changes the key during a run ("取得キーを変更…" in the main window's menu), enters
// another account's key, and later the first one again: the demo's whole run under Wine, with the
// key changes made while the train stands at a station. The run keeps its session and its key: what
// it records while the other key is held waits (the history says "別のキーの記録（N件）") and goes
// out once its key is back, so the service receives every record of the run once, under its session.
// The question is also held open during an approach and answered いいえ: the game is read meanwhile.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/system/system_fixture.h"
#include "tests/system/whole_run_records.h"
#include "tools/local_service/service.h"

namespace {

using namespace system_test;
using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kOtherKey = "E2E-KEY-0002";
// The line of tools/scenarios/whole_run.txt as the history names it.
const std::string kWholeRunLine = "京浜東北・根岸線";

// tools/scenarios/whole_run.txt with the train standing this much longer at stations 1 and 2, so
// that a key is changed while nothing moves: the program reads nothing while it holds no key.
constexpr int kLongerStandMs = 30000;
// The scenario's times, in its own milliseconds: the arrival at station 1 is written at 26 s, the
// train stands until 30 s (then kLongerStandMs more); station 2 is reached at 50 s and left at 53 s.
constexpr int kFirstStandEndsMs = 27000;
constexpr int kSecondStandEndsMs = 51000;

std::chrono::milliseconds Scenario(int ms) { return std::chrono::milliseconds(ms); }

// The whole run with its stands at stations 1 and 2 made longer: every step after a stand's end
// comes that much later.
std::string WithLongerStands(const std::string& scenario) {
  std::istringstream in(scenario);
  std::ostringstream out;
  const std::regex step("^at ([0-9]+):(.*)$");
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (std::regex_match(line, match, step)) {
      int at = std::stoi(match[1]);
      if (at >= kFirstStandEndsMs) at += kLongerStandMs;
      if (at >= kSecondStandEndsMs + kLongerStandMs) at += kLongerStandMs;
      line = "at " + std::to_string(at) + ":" + match[2].str();
    }
    out << line << "\n";
  }
  return out.str();
}

class KeyChange : public SystemTest {
 protected:
  // 取得キーを変更… answered はい: the login window instead of the main window, no failure to tell,
  // no key stored.
  void GiveTheKeyUp() {
    const ProbeResult asked = Probe({"change-key", "yes"});
    ASSERT_EQ(asked.code, 0) << testing::PrintToString(asked.lines);
    ExpectTheQuestion(asked);
    ASSERT_EQ(Probe({"wait", "LoginWindow", "visible", "20"}).code, 0);
    EXPECT_EQ(Probe({"windows"}).lines, (std::vector<std::string>{"MainWindow hidden", "LoginWindow visible"}));
    EXPECT_EQ(Probe({"login-failure"}).Text(), "");
    const ProbeResult stored = Probe({"stored-key"});
    EXPECT_EQ(stored.code, 1) << "the key given up is still stored: " << testing::PrintToString(stored.lines);
  }

  // Types `key` into the login window and waits until the service has accepted its check.
  void EnterKey(const std::string& key, std::size_t& checkAt) {
    const std::size_t before = service->Requests().size();
    ASSERT_EQ(Probe({"enter-key", key}).code, 0);
    ASSERT_TRUE(WaitFor(
        [&](const Requests& requests) {
          for (std::size_t i = before; i < requests.size(); ++i) {
            if (Type(requests[i]) == "keycheck" && KeyOf(requests[i]) == key && Accepted(requests[i])) return true;
          }
          return false;
        },
        30s))
        << "the check of " << key << " was not accepted:" << Describe(service->Requests());
    const Requests requests = service->Requests();
    for (checkAt = before; Type(requests[checkAt]) != "keycheck"; ++checkAt) {
    }
    EXPECT_EQ(Probe({"windows"}).lines, (std::vector<std::string>{"MainWindow visible", "LoginWindow hidden"}));
    EXPECT_EQ(Probe({"stored-key"}).Text(), key);
  }

  static void ExpectTheQuestion(const ProbeResult& asked) {
    EXPECT_EQ(asked.lines, (std::vector<std::string>{
                               "ロコミル取得ソフト",
                               "取得キーを変更しますか？\\n未送信の記録は、元の取得キーでログインしたときに送信されます。",
                               "yes no"}));
  }

  // Fails the test when the scenario has passed `ms` already: a key change meant for a stand ran
  // into the next approach, which the program did not read while it held no key.
  void ExpectBefore(int ms, const char* what) {
    EXPECT_LT(Clock::now(), gameReady + Scenario(ms)) << what << " took longer than the train stood still";
  }

  Clock::time_point gameReady;
};

}  // namespace

TEST_F(KeyChange, ARunWhoseKeyIsChangedArrivesOnceUnderItsSessionWhenItsKeyIsEnteredAgain) {
  ASSERT_NO_FATAL_FAILURE(StartService({}, {}, 400));
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  const std::filesystem::path scenario = folder / "whole_run_longer_stands.txt";
  std::ofstream(scenario, std::ios::binary) << WithLongerStands(ReadFile(ThePaths().Scenario("whole_run.txt")));
  ASSERT_NO_FATAL_FAILURE(StartGame(scenario.string()));
  gameReady = Clock::now();

  // Standing at station 1, its record accepted: the key is given up and another account's entered.
  ASSERT_TRUE(WaitFor(HasAccepted("stop"), 60s)) << Describe(service->Requests());
  ASSERT_NO_FATAL_FAILURE(GiveTheKeyUp());
  std::size_t otherCheck = 0;
  ASSERT_NO_FATAL_FAILURE(EnterKey(kOtherKey, otherCheck));
  ExpectBefore(30000 + kLongerStandMs, "the change to the other key");

  // On the way to station 2 the question is held open 6 s, over the emergency brake, and answered
  // いいえ: nothing changes, and station 2's record (checked below) shows the reads went on.
  std::this_thread::sleep_until(gameReady + Scenario(33000 + kLongerStandMs));
  const ProbeResult kept = Probe({"change-key", "no", "6"});
  ASSERT_EQ(kept.code, 0) << testing::PrintToString(kept.lines);
  ExpectTheQuestion(kept);
  EXPECT_EQ(Probe({"windows"}).lines, (std::vector<std::string>{"MainWindow visible", "LoginWindow hidden"}));
  EXPECT_EQ(Probe({"stored-key"}).Text(), kOtherKey);

  // Standing at station 2: its record waits for the run's key.
  std::this_thread::sleep_until(gameReady + Scenario(50000 + kLongerStandMs) + 2s);
  ExpectHistory({kWholeRunLine + " | 1234A | 2 | 別のキーの記録（1件）", "未送信の記録：1件"});
  {
    const Requests requests = service->Requests();
    EXPECT_EQ(requests.size(), otherCheck + 1) << "sent while the other key was held:" << Describe(requests);
  }
  ASSERT_EQ(Probe({"close", "HistoryWindow"}).code, 0);
  ASSERT_EQ(Probe({"wait", "HistoryWindow", "hidden", "10"}).code, 0);

  // The run's key again, before the train leaves.
  ASSERT_NO_FATAL_FAILURE(GiveTheKeyUp());
  std::size_t backCheck = 0;
  ASSERT_NO_FATAL_FAILURE(EnterKey(kSystemTestKey, backCheck));
  ExpectBefore(53000 + 2 * kLongerStandMs, "the change back to the run's key");

  ASSERT_TRUE(WaitFor(HasAccepted("end"), 150s)) << Describe(service->Requests());
  const Requests requests = service->Requests();
  SCOPED_TRACE(Describe(requests));
  // Every record of the run once, in order, under its session and its key.
  ExpectTheWholeRun(requests);
  // Its progress reports went on under its session once its key was back.
  const std::string session = ReplyMsg(AcceptedOrdered(requests).at(0));
  int reportsAfter = 0;
  for (std::size_t i = backCheck; i < requests.size(); ++i) {
    EXPECT_EQ(KeyOf(requests[i]), kSystemTestKey) << requests[i].dump();
    if (Type(requests[i]) == "info" && SessionOf(requests[i]) == session) ++reportsAfter;
  }
  EXPECT_GT(reportsAfter, 0) << "no progress report after the run's key came back";
  ExpectHistory({kWholeRunLine + " | 1234A | 3 | 送信済み", "未送信の記録：0件"});
  ExpectProgramAlive();
  EXPECT_EQ(ErrorLog(), "");
}
