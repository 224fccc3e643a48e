// The player changes the key during a run ("取得キーを変更…", then another key, then the first one
// again), as the main loop and the login window do it: the run keeps its session and its key, its
// records wait aside while the other key is held, no progress report of it goes under that key, and
// once its key is accepted again every record arrives once, in order, under its session.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/tracking/tracker_fixture.h"

namespace {

using tracker_test::Frame;
using tracker_test::TrackerTest;

// Where the run's "new_session" stands when the player gives its key up.
enum class Opening {
  Named,             // answered: the service has named the session
  AnsweredLater,     // on the wire; its answer comes while the other key is held
  UnansweredUntilBack,  // on the wire; no answer, so it goes again once its key is back
};

struct KeyChangeCase {
  const char* name;
  Opening opening;
};

void PrintTo(const KeyChangeCase& c, std::ostream* out) { *out << c.name; }

class KeyChangeTest : public TrackerTest, public testing::WithParamInterface<KeyChangeCase> {
 protected:
  KeyChangeTest() {
    onAnswer = [this](const test_https::RecordedRequest& request) { received.push_back(request); };
  }

  // What the login window and the next main-loop pass do with a key typed in: stored, its waiting
  // records handed over, its check sent.
  void EnterKey(const char16_t* key) {
    account.SetKey(key);
    tracker.StartLogin();
    account.LoginStarted();
  }

  // Pumps until the message's request is on the wire (not answered).
  bool PutOnTheWire(NetMsg* message) {
    for (int pass = 0; pass < kPasses; ++pass) {
      const std::optional<test_https::RecordedRequest> request = RequestOnTheWire();
      if (request && request->Type() == TypeOf(*message) && LetGo(message)) return true;
      network.Pump();
    }
    return false;
  }

  // Answers every request as a service that accepts everything would, until nothing is in flight.
  void AcceptEverything() {
    for (int round = 0; round < kPasses && !network.AllCompleted(); ++round) {
      const std::optional<test_https::RecordedRequest> request = RequestOnTheWire();
      if (!request) {
        network.Pump();
        continue;
      }
      const RecordKind kind = KindNamed(request->Type()).value();
      const nlohmann::json reply = kind == RecordKind::Keycheck     ? nlohmann::json{{"status", "ok"}}
                                   : kind == RecordKind::NewSession ? Ok("S1")
                                                                    : Ok("fine");
      ASSERT_TRUE(Answer(Sent(kind).at(0), reply)) << request->Type();
    }
    ASSERT_TRUE(network.AllCompleted()) << testing::PrintToString(SentKinds());
  }

  std::vector<const test_https::RecordedRequest*> ReceivedOf(const std::vector<std::string>& types) const {
    std::vector<const test_https::RecordedRequest*> found;
    for (const test_https::RecordedRequest& request : received) {
      for (const std::string& type : types) {
        if (request.Type() == type) found.push_back(&request);
      }
    }
    return found;
  }

  static std::string KeyOf(const test_https::RecordedRequest& request) {
    return request.Type() == "stop" ? nlohmann::json::parse(request.body).at("key").get<std::string>()
                                    : request.Form()["key"];
  }
  static std::string SessionOf(const test_https::RecordedRequest& request) {
    return request.Type() == "stop" ? nlohmann::json::parse(request.body).value("session", "<absent>")
                                    : request.Form()["session"];
  }

  // Every request put to the service, in order, answered or not (one without an answer goes again).
  std::vector<test_https::RecordedRequest> received;
};

TEST_P(KeyChangeTest, ARunWhoseKeyIsChangedArrivesOnceUnderItsSessionWhenItsKeyIsEnteredAgain) {
  const KeyChangeCase& c = GetParam();
  // The run opens under key 1.
  ASSERT_TRUE(PollWith(Frame{.station = 1}));
  NetMsg* opening = Sent(RecordKind::NewSession).at(0);
  if (c.opening == Opening::Named) {
    ASSERT_TRUE(Answer(opening, Ok("S1")));
  } else {
    ASSERT_TRUE(PutOnTheWire(opening));
  }

  // 取得キーを変更…, and key 2 typed in.
  account.LogOut();
  EXPECT_FALSE(account.HasKey());
  EnterKey(u"KEY-2");
  if (c.opening == Opening::AnsweredLater) ASSERT_TRUE(Answer(opening, Ok("S1")));
  if (c.opening == Opening::UnansweredUntilBack) ASSERT_FALSE(Answer(opening, std::nullopt));
  ASSERT_TRUE(AnswerOne(RecordKind::Keycheck, nlohmann::json{{"status", "ok"}}));
  ASSERT_TRUE(account.logged_in());

  // The run goes on under key 2: two stations, each polled more than once (a progress report is due
  // at every second poll), and nothing of it goes out.
  for (int station : {2, 2, 2, 3, 3, 3}) {
    SCOPED_TRACE(station);
    ASSERT_TRUE(PollWith(Frame{.station = station}));
    network.Pump();
  }
  for (int pass = 0; pass < kPasses; ++pass) network.Pump();
  EXPECT_TRUE(network.AllCompleted()) << testing::PrintToString(SentKinds());
  EXPECT_EQ(tracker.records.WaitingAside(), c.opening == Opening::UnansweredUntilBack ? 3u : 2u);
  EXPECT_TRUE(ReceivedOf({"stop", "end", "info"}).empty()) << "sent while key 2 was held";

  // Key 1 again: what waited goes first, then the rest of the run.
  account.LogOut();
  EnterKey(u"KEY-1");
  ASSERT_NO_FATAL_FAILURE(AcceptEverything());
  for (int station : {3, 3, 4}) ASSERT_TRUE(PollWith(Frame{.station = station}));
  ASSERT_TRUE(PollWith(Frame{.loaded = 0}));
  ASSERT_NO_FATAL_FAILURE(AcceptEverything());

  std::vector<std::string> ordered;
  for (const test_https::RecordedRequest* request : ReceivedOf({"new_session", "stop", "end"})) {
    ordered.push_back(request->Type());
    EXPECT_EQ(KeyOf(*request), "KEY-1") << request->body;
    if (request->Type() != "new_session") EXPECT_EQ(SessionOf(*request), "S1") << request->body;
  }
  std::vector<std::string> stations;
  for (const test_https::RecordedRequest* request : ReceivedOf({"stop"})) {
    stations.push_back(nlohmann::json::parse(request->body).at("station").dump());
  }
  // Each record once: a record sent twice would show twice here.
  const std::vector<std::string> expected =
      c.opening == Opening::UnansweredUntilBack
          ? std::vector<std::string>{"new_session", "new_session", "stop", "stop", "stop", "end"}
          : std::vector<std::string>{"new_session", "stop", "stop", "stop", "end"};
  EXPECT_EQ(ordered, expected) << "the unanswered opening goes twice: once unanswered, once accepted";
  EXPECT_EQ(stations, (std::vector<std::string>{"2", "3", "4"}));
  // Progress reports went again once key 1 was back, under the run's session.
  const std::vector<const test_https::RecordedRequest*> infos = ReceivedOf({"info"});
  ASSERT_FALSE(infos.empty());
  for (const test_https::RecordedRequest* info : infos) {
    EXPECT_EQ(KeyOf(*info), "KEY-1");
    EXPECT_EQ(SessionOf(*info), "S1");
  }
  EXPECT_EQ(tracker.records.WaitingAside(), 0u);
  EXPECT_EQ(Log(), "");
}

INSTANTIATE_TEST_SUITE_P(
    EachOpening, KeyChangeTest,
    testing::Values(KeyChangeCase{"named", Opening::Named}, KeyChangeCase{"answered_later", Opening::AnsweredLater},
                    KeyChangeCase{"unanswered_until_back", Opening::UnansweredUntilBack}),
    [](const testing::TestParamInfo<KeyChangeCase>& info) { return std::string(info.param.name); });

}  // namespace
