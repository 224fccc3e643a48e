// A restart of the program in the middle of a run goes on with that run: the rule, and the tracker
// that continues the session its earlier start left behind (the earlier start's outbox rows and
// history written as it would have left them).

#include "tracking/run_continuation.h"

#include <gtest/gtest.h>

#include "storage/outbox.h"
#include "tests/tracking/journal_test_values.h"
#include "tests/tracking/tracker_fixture.h"
#include "tracking/run_history_listener.h"
#include "tracking/run_state_text.h"
#include "wire/messages.h"

namespace {

using tracker_test::Frame;
using tracker_test::TrackerTest;

constexpr std::int32_t kChuo = 3;         // the line number of the fixture's frames ("chuo")

// The journal's last run of a key, as the rule sees it: on the Chuo line, train 1234M, its last
// record at station 4 a minute ago.
RunEntry UnendedRun() {
  RunEntry run;
  run.id = 1;
  run.session = 7;
  run.train = "1234M";
  run.lineNumber = kChuo;
  run.lastStation = 4;
  run.lastRecordSeconds = kNow - 60;
  run.stops = 4;
  return run;
}

TEST(MayContinueTest, OnlyTheSameRunStillInTheGameWithinSixHoursGoesOn) {
  struct Case {
    const char* name;
    void (*change)(RunEntry& run, std::int32_t& line, std::string& train, std::int32_t& station, std::int64_t& now);
    bool continues;
  };
  const Case cases[] = {
      {"the same run at the station of its last record", [](RunEntry&, std::int32_t&, std::string&, std::int32_t&, std::int64_t&) {}, true},
      {"stations passed while the program was not running",
       [](RunEntry&, std::int32_t&, std::string&, std::int32_t& station, std::int64_t&) { station = 6; }, true},
      {"one second short of six hours",
       [](RunEntry&, std::int32_t&, std::string&, std::int32_t&, std::int64_t& now) { now = kNow - 60 + kContinuableSeconds - 1; }, true},
      {"its end was made", [](RunEntry& run, std::int32_t&, std::string&, std::int32_t&, std::int64_t&) { run.ended = true; }, false},
      {"the service refused it",
       [](RunEntry& run, std::int32_t&, std::string&, std::int32_t&, std::int64_t&) { run.refusal = "キーが拒否されました"; }, false},
      {"six hours since its last record",
       [](RunEntry&, std::int32_t&, std::string&, std::int32_t&, std::int64_t& now) { now = kNow - 60 + kContinuableSeconds; }, false},
      {"another line", [](RunEntry&, std::int32_t& line, std::string&, std::int32_t&, std::int64_t&) { line = 8; }, false},
      {"another train", [](RunEntry&, std::int32_t&, std::string& train, std::int32_t&, std::int64_t&) { train = "1234G"; }, false},
      {"a station before its last record",
       [](RunEntry&, std::int32_t&, std::string&, std::int32_t& station, std::int64_t&) { station = 3; }, false},
      {"a run of a file from before runs kept their line number",
       [](RunEntry& run, std::int32_t& line, std::string&, std::int32_t&, std::int64_t&) { run.lineNumber = line = 0; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunEntry run = UnendedRun();
    std::int32_t line = kChuo, station = 4;
    std::string train = "1234M";
    std::int64_t now = kNow;
    c.change(run, line, train, station, now);
    EXPECT_EQ(MayContinue(run, line, train, station, now), c.continues);
  }
}

// The program started again: a fresh tracker with the outbox, the history and the continuation the
// entry point wires, on the fixture's network answered by hand. The key is logged in.
class ContinuedRunTest : public TrackerTest {
 protected:
  ContinuedRunTest() {
    EXPECT_TRUE(outbox.Open());
    EXPECT_TRUE(journal.Open());
  }

  // What the earlier start left: its run in the history (new_session at station 0, then a stop
  // record per station up to `lastStation`), and in the outbox the rows `kept` of those records,
  // when the service had not answered them, its name `name` when it had named the session.
  void EarlierStart(std::int32_t lastStation, const std::string& name, bool keepRows) {
    session = outbox.NextSessionRef();
    journal.Started(session, "中央線快速電車", "1234M", Account::KeyTag("KEY-1"), kChuo);
    journal.Made(session, RecordKind::NewSession, 0);
    if (!name.empty()) journal.Named(session, name);
    for (std::int32_t station = 1; station <= lastStation; ++station) journal.Made(session, RecordKind::Stop, station);
    if (!keepRows) {
      for (std::int32_t record = 0; record <= lastStation; ++record) journal.Accepted(session);
      return;
    }
    const std::string tag = Account::KeyTag("KEY-1");
    ASSERT_NE(outbox.Append({0, RecordKind::NewSession, NewSessionFields("KEY-1", app.app_version, kChuo, "1234M", 0),
                             std::nullopt, session, name},
                            tag),
              0);
    for (std::int32_t station = 1; station <= lastStation; ++station) {
      StopFigures figures;
      figures.session = name;
      figures.station = station;
      ASSERT_NE(outbox.Append({0, RecordKind::Stop, {}, StopRecord("KEY-1", figures), session, name}, tag), 0);
    }
  }

  // The new start: its tracker hands the outbox's rows over at the login, as the entry point's does.
  void Restart() {
    restarted = std::make_unique<GameHandler>(&app, &account, &sink, [](std::chrono::milliseconds) {}, &outbox);
    restarted->records.Listen([this](const RecordEvent& event) { listener.Hear(event); });
    restarted->onRunOver = [this](std::uint64_t serial) { listener.RunOver(serial); };
    restarted->continuation = &continuation;
    restarted->process = std::make_unique<tracker_test::FakeGame>(memory);
    restarted->moduleBase = FakeProcessMemory::kBase;
    restarted->HandOverOutbox();
  }
  bool Poll(const Frame& frame) {
    tracker_test::Show(memory, frame);
    return restarted->Poll();
  }
  // The "session" member of `message`'s request as the service receives it; the message is answered
  // "ok" with `reply`.
  std::string SessionSent(NetMsg* message, const std::string& reply = "fine") {
    std::string session = "<absent>";
    onAnswer = [&](const test_https::RecordedRequest& request) {
      if (request.Header("Content-Type") == "application/json") {
        session = nlohmann::json::parse(request.body).value("session", "<absent>");
        return;
      }
      const std::map<std::string, std::string> form = request.Form();
      if (const auto found = form.find("session"); found != form.end()) session = found->second;
    };
    EXPECT_TRUE(Answer(message, Ok(reply)));
    onAnswer = nullptr;
    return session;
  }
  std::string SessionSent(RecordKind kind, const std::string& reply = "fine") {
    const std::vector<NetMsg*> found = Sent(kind);
    if (found.empty()) {
      ADD_FAILURE() << "no " << KindName(kind) << " on its way; in flight: " << testing::PrintToString(SentKinds());
      return "<none>";
    }
    return SessionSent(found.front(), reply);
  }
  RunEntry Run() const { return journal.Runs().at(0); }

  std::int64_t now = kNow;
  Outbox outbox{"outbox.db", [this] { return now; }};
  RunJournal journal{"history.db", [this] { return now; }, [](std::int64_t) { return std::string("t"); }};
  RunHistoryListener listener{journal, account};
  RunContinuation continuation{journal, listener, [this] { return now; }};
  std::unique_ptr<GameHandler> restarted;
  std::int64_t session = 0;
};

// A restart mid-run used to open a second session at the service, in the middle of the line, and
// leave the first without its "end".
TEST_F(ContinuedRunTest, ARunWhoseRecordsWereAllAnsweredGoesOnUnderItsName) {
  ASSERT_NO_FATAL_FAILURE(EarlierStart(1, "S1", false));
  now += 20 * 60;
  Restart();
  ASSERT_TRUE(Poll(Frame{.station = 2}));  // station 2 passed while the program was not running
  EXPECT_TRUE(Sent(RecordKind::NewSession).empty()) << testing::PrintToString(SentKinds());
  EXPECT_EQ(restarted->SessionName(), "S1");
  ASSERT_TRUE(Poll(Frame{.station = 2}));
  EXPECT_EQ(SessionSent(RecordKind::Info), "S1");
  ASSERT_TRUE(Poll(Frame{.running = false, .station = 3, .speed = 0, .dist = 2}));
  EXPECT_EQ(SessionSent(RecordKind::Stop), "S1");
  ASSERT_TRUE(Poll(Frame{.loaded = 0}));
  EXPECT_EQ(SessionSent(RecordKind::End), "S1");

  ASSERT_EQ(journal.Runs().size(), 1u) << "one run in the history";
  EXPECT_TRUE(Run().continued);
  EXPECT_EQ(RunTrainText(Run()), "1234M（再開）");
  EXPECT_EQ(Run().stops, 2);
  EXPECT_EQ(Run().lastStation, 3);
  EXPECT_TRUE(Run().ended);
  EXPECT_EQ(RunStateText(Run(), Account::KeyTag("KEY-1")), "送信済み");
  EXPECT_EQ(Log(), "");

  // Its records are kept under a reference of their own, which the journal follows: the old one is
  // free for the outbox to give again.
  EXPECT_NE(Run().session, session);
  EXPECT_NE(Run().session, 0);
}

// Killed during an outage before the service had named the session: its "new_session" is still in
// the outbox, and the records made after the restart wait for the name it brings.
TEST_F(ContinuedRunTest, ARunNotNamedYetGoesOnUnderTheNameItsKeptNewSessionBrings) {
  ASSERT_NO_FATAL_FAILURE(EarlierStart(1, "", true));
  Restart();
  ASSERT_EQ(SentKinds(), (std::vector<RecordKind>{RecordKind::NewSession, RecordKind::Stop})) << "the rows of the earlier start";
  ASSERT_TRUE(Poll(Frame{.station = 1}));
  ASSERT_TRUE(Poll(Frame{.running = false, .station = 2, .speed = 0, .dist = 2}));
  EXPECT_EQ(Sent(RecordKind::NewSession).size(), 1u) << "no second session";
  EXPECT_TRUE(Sent(RecordKind::Info).empty()) << "no report before the session has its name";

  EXPECT_EQ(SessionSent(RecordKind::NewSession, "S9"), "<absent>");
  EXPECT_EQ(restarted->SessionName(), "S9");
  ASSERT_EQ(Sent(RecordKind::Stop).size(), 2u);
  EXPECT_EQ(SessionSent(RecordKind::Stop), "S9") << "the stop kept by the earlier start";
  EXPECT_EQ(SessionSent(RecordKind::Stop), "S9") << "the stop made after the restart";
  ASSERT_TRUE(Poll(Frame{.running = false, .station = 2, .speed = 0, .dist = 2}));
  EXPECT_EQ(SessionSent(RecordKind::Info), "S9");
  ASSERT_TRUE(Poll(Frame{.loaded = 0}));
  EXPECT_EQ(SessionSent(RecordKind::End), "S9");
  EXPECT_EQ(outbox.Count(), 0);

  ASSERT_EQ(journal.Runs().size(), 1u);
  EXPECT_TRUE(Run().continued);
  EXPECT_EQ(Run().session, session) << "its rows keep their reference";
  EXPECT_EQ(Run().sessionName, "S9");
  EXPECT_EQ(Run().made, 4);
  EXPECT_EQ(RunStateText(Run(), Account::KeyTag("KEY-1")), "送信済み");
}

// The rule is asked at the first scenario the program finds, never later: a game seen at its menu
// (closed and started again, or back at the menu) has ended the run, and so has one the rule turns
// down. Each of these opens a new session, as before.
struct NotContinued {
  const char* name;
  std::vector<Frame> frames;
};

void PrintTo(const NotContinued& notContinued, std::ostream* out) { *out << notContinued.name; }

class RunNotContinuedTest : public ContinuedRunTest, public testing::WithParamInterface<NotContinued> {};

TEST_P(RunNotContinuedTest, OpensANewSession) {
  ASSERT_NO_FATAL_FAILURE(EarlierStart(1, "S1", false));
  Restart();
  for (const Frame& frame : GetParam().frames) ASSERT_TRUE(Poll(frame));
  const std::vector<NetMsg*> opened = Sent(RecordKind::NewSession);
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(tracker_test::Field(opened.back(), "train_num"), "1234M") << "the last scenario opened a session";
  ASSERT_EQ(journal.Runs().size(), 1u + opened.size());
  EXPECT_FALSE(journal.Runs().back().continued);
}

INSTANTIATE_TEST_SUITE_P(
    TheGameShowedItsMenuOrTheRuleTurnedItDown, RunNotContinuedTest,
    testing::Values(NotContinued{"MenuFirst", {Frame{.loaded = 0}, Frame{.station = 2}}},
                    NotContinued{"AnotherTrainFirst", {Frame{.train = "9999M", .station = 2}, Frame{.station = 2}}},
                    NotContinued{"AnEarlierStation", {Frame{.station = 0}}}),
    [](const testing::TestParamInfo<NotContinued>& info) { return std::string(info.param.name); });

}  // namespace
