// The record events of kept records, heard into the journal: a run's line, train and key tag come
// from its "new_session", and each record's end moves its count.

#include "tracking/run_history_listener.h"

#include <gtest/gtest.h>

#include "core/data_handler.h"
#include "server/outbox.h"
#include "tests/support/temp_folder.h"
#include "tests/tracking/tracker_fixture.h"
#include "tracking/error_check.h"
#include "tracking/run_state_text.h"

namespace {

const std::string kKey = "K3y-0f-the-first-account-7f3a9c21";

class RunHistoryListenerTest : public ::testing::Test {
 protected:
  RunHistoryListenerTest() { app.key.Set(Utf8ToWide(kKey)); }

  void Tell(RecordEvent::Kind kind, const std::string& record, std::uint64_t session, std::int64_t keptAs,
            NetMsg* message = nullptr) {
    RecordEvent event;
    event.kind = kind;
    event.record = record;
    event.session = session;
    event.keptAs = keptAs;
    event.message = message;
    Tell(event);
  }
  void Tell(const RecordEvent& event) { listener.Hear(event); }

  std::string State(std::size_t newest = 0) const {
    return RunStateText(journal.Runs().at(newest), Outbox::KeyTag(kKey));
  }

  ScopedWorkingFolder folder;
  DataHandler app;
  RunJournal journal{"history.db", [] { return std::int64_t{1797435720}; }, [](std::int64_t) { return std::string("t"); }};
  RunHistoryListener listener{journal, app};
};

TEST_F(RunHistoryListenerTest, ARunTakesItsLineTrainAndKeyFromItsNewSession) {
  NetMsg newSession(FormFields{{"line", "1"}, {"train_num", "1234G"}, {"type", "new_session"}}, nullptr);
  Tell(RecordEvent::Kind::Made, "new_session", 1, 40, &newSession);
  Tell(RecordEvent::Kind::Made, "stop", 1, 40);

  const RunEntry run = journal.Runs().at(0);
  EXPECT_FALSE(run.line.empty());
  EXPECT_NE(run.line, "1") << "a known line shows by its name";
  EXPECT_EQ(run.train, "1234G");
  EXPECT_EQ(run.keyTag, Outbox::KeyTag(kKey));
  EXPECT_EQ(run.keyTag.find(kKey), std::string::npos);
  EXPECT_EQ(run.session, 40);
  EXPECT_EQ(State(), "送信待ち（2件）");

  RecordEvent named;
  named.kind = RecordEvent::Kind::Accepted;
  named.record = "new_session";
  named.session = 1;
  named.keptAs = 40;
  named.sessionName = "s-9";
  Tell(named);
  Tell(RecordEvent::Kind::Accepted, "stop", 1, 40);
  EXPECT_EQ(journal.Runs().at(0).sessionName, "s-9");
  EXPECT_EQ(State(), "記録中");
}

TEST_F(RunHistoryListenerTest, RefusalsAndDropsShowWhatTheUserSaw) {
  struct Case {
    const char* name;
    RecordEvent end;
    std::string state;
  };
  RecordEvent keyFail, err, unbuildable, behindSession;
  keyFail.kind = err.kind = RecordEvent::Kind::Refused;
  keyFail.code = "key_fail";
  err.code = "no_such_code_here";
  unbuildable.kind = behindSession.kind = RecordEvent::Kind::Dropped;
  unbuildable.why = RecordEvent::Why::Unbuildable;
  behindSession.why = RecordEvent::Why::SessionRefused;
  const Case cases[] = {
      {"key_fail", keyFail, "取得不可：キーが拒否されました"},
      {"a code without a text of its own", err, "取得不可：" + WideToUtf8(kGeneralErrorText)},
      {"a record that cannot be built", unbuildable, "一部破棄：作成できない記録"},
      {"behind a refused session", behindSession, "一部破棄：セッションが拒否されました"},
  };
  std::uint64_t serial = 1;
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    Tell(RecordEvent::Kind::Made, "new_session", serial, 0);  // not kept in an outbox
    Tell(RecordEvent::Kind::Made, "stop", serial, 0);
    c.end.record = "stop";
    c.end.session = serial;
    Tell(c.end);
    EXPECT_EQ(State(), c.state);
    EXPECT_LT(journal.Runs().at(0).session, 0);
    ++serial;
  }
}

}  // namespace

// The journal beside the real tracker and its kept records, answered as the service would.
namespace {

using tracker_test::Frame;
using tracker_test::TrackerTest;

class RunHistoryOfTheTrackerTest : public TrackerTest {
 protected:
  RunHistoryOfTheTrackerTest() {
    tracker.records.Listen([this](const RecordEvent& event) { listener.Hear(event); });
  }

  void DriveAWholeRun() {
    ASSERT_TRUE(PollWith(Frame{.station = 1}));
    ASSERT_TRUE(PollWith(Frame{.running = false, .station = 2, .speed = 0, .dist = 2}));
    ASSERT_TRUE(PollWith(Frame{.loaded = 0}));
  }
  std::string State() const { return RunStateText(journal.Runs().at(0), Outbox::KeyTag("KEY-1")); }

  RunJournal journal{"history.db", [] { return std::int64_t{1797435720}; }, [](std::int64_t) { return std::string("t"); }};
  RunHistoryListener listener{journal, app};
};

TEST_F(RunHistoryOfTheTrackerTest, ARunAnsweredAfterAnAttemptWithoutReplyIsSent) {
  DriveAWholeRun();
  ASSERT_EQ(journal.Runs().size(), 1u);
  EXPECT_EQ(journal.Runs()[0].train, "1234M");
  EXPECT_EQ(journal.Runs()[0].line, "中央線快速電車");
  EXPECT_EQ(State(), "送信待ち（3件）");
  EXPECT_FALSE(AnswerOne("new_session", std::nullopt)) << "no usable reply: tried again";
  EXPECT_EQ(State(), "送信待ち（3件）");
  ASSERT_TRUE(AnswerOne("new_session", Ok("S1")));
  ASSERT_TRUE(AnswerOne("stop", Ok("stop ok")));
  ASSERT_TRUE(AnswerOne("end", Ok("end ok")));
  EXPECT_EQ(State(), "送信済み");
  EXPECT_EQ(journal.Runs()[0].sessionName, "S1");
  EXPECT_EQ(journal.Runs()[0].stops, 1);
}

TEST_F(RunHistoryOfTheTrackerTest, ARefusedKeyShowsOnTheRecordItRefusedAndDropsTheRest) {
  DriveAWholeRun();
  ASSERT_TRUE(AnswerOne("new_session", Ok("S1")));
  ASSERT_TRUE(AnswerOne("stop", Refused("key_fail")));
  // The "end" behind it goes with its key.
  for (int i = 0; i < 5 && !Sent("end").empty(); ++i) network.Pump();
  const RunEntry run = journal.Runs().at(0);
  EXPECT_EQ(State(), "取得不可：キーが拒否されました");
  EXPECT_EQ(run.accepted, 1);
  EXPECT_EQ(run.waiting, 0) << "made " << run.made << ", dropped " << run.dropped;
  EXPECT_EQ(run.dropped, 2);
}

}  // namespace
