// The record events of kept records, heard into the journal: a run's line, train and key tag come
// from its "new_session", and each record's end moves its count.

#include "tracking/run_history_listener.h"

#include <gtest/gtest.h>

#include "core/data_handler.h"
#include "wire/messages.h"
#include "storage/outbox.h"
#include "tests/support/temp_folder.h"
#include "tests/tracking/tracker_fixture.h"
#include "tracking/error_check.h"
#include "tracking/run_state_text.h"
#include "wire/stop_record.h"

namespace {

const std::string kKey = "K3y-0f-the-first-account-7f3a9c21";

// Feeds RecordEvents straight to the listener, with no tracker, so each test sets the exact order
// of made, accepted, refused and dropped records and reads the outcome back from the journal.
class RunHistoryListenerTest : public ::testing::Test {
 protected:
  // The account holds kKey before any event is heard; every key tag compared below is derived from
  // this same key with Account::KeyTag.
  RunHistoryListenerTest() { account.SetKey(Utf8ToWide(kKey)); }

  // Builds an event from its parts; fields not set here, such as code, why and sessionName, keep
  // their RecordEvent defaults, and a null message means the event carries no record body.
  void Tell(RecordEvent::Kind kind, RecordKind record, std::uint64_t session, std::int64_t keptAs,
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

  // Runs() lists the newest run first (the stops test finds the earlier of two runs at index 1),
  // so the default 0 renders the run made last.
  std::string State(std::size_t newest = 0) const {
    return RunStateText(journal.Runs().at(newest), Account::KeyTag(kKey));
  }

  // Declared before the journal, so "history.db" resolves inside this folder when the journal is
  // built, and the journal is destroyed before the folder goes.
  ScopedWorkingFolder folder;
  Account account;
  // A fixed clock and a local-time text of "t" keep every time the journal records the same from
  // one test run to the next.
  RunJournal journal{"history.db", [] { return std::int64_t{1797435720}; }, [](std::int64_t) { return std::string("t"); }};
  // Members initialize in declaration order, so journal and account exist before the listener
  // takes references to them.
  RunHistoryListener listener{journal, account};
};

TEST_F(RunHistoryListenerTest, ARunTakesItsLineTrainAndKeyFromItsNewSession) {
  // Line number 1, train "1234G", station 0; this message is where the listener reads the run's
  // line, train and key from.
  NetMsg newSession(NewSessionFields(kKey, "1.0.19", 1, "1234G", 0), nullptr);
  // Serial 1 is the tracker's session; keptAs 40 is the reference the run is filed under, as the
  // check on run.session shows.
  Tell(RecordEvent::Kind::Made, RecordKind::NewSession, 1, 40, &newSession);
  Tell(RecordEvent::Kind::Made, RecordKind::Stop, 1, 40);

  const RunEntry run = journal.Runs().at(0);
  EXPECT_FALSE(run.line.empty());
  EXPECT_NE(run.line, "1") << "a known line shows by its name";
  EXPECT_EQ(run.train, "1234G");
  EXPECT_EQ(run.keyTag, Account::KeyTag(kKey));
  // The tag must not hold the key in clear.
  EXPECT_EQ(run.keyTag.find(kKey), std::string::npos);
  EXPECT_EQ(run.session, 40);
  // Two records made and none answered gives the waiting text with a count of 2.
  EXPECT_EQ(State(), "送信待ち（2件）");

  // The accepted new_session is the event that carries the service's session name onto the run.
  RecordEvent named;
  named.kind = RecordEvent::Kind::Accepted;
  named.record = RecordKind::NewSession;
  named.session = 1;
  named.keptAs = 40;
  named.sessionName = "s-9";
  Tell(named);
  Tell(RecordEvent::Kind::Accepted, RecordKind::Stop, 1, 40);
  EXPECT_EQ(journal.Runs().at(0).sessionName, "s-9");
  // With both made records accepted and no "end" made, the run shows as still recording.
  EXPECT_EQ(State(), "記録中");
}

// What a restart needs to continue the run comes from the records as they are made: the line's
// number and the station of "new_session", the station of each stop record, the "end".
TEST_F(RunHistoryListenerTest, ARunKeepsTheLineNumberAndTheStationOfItsLastRecord) {
  // Line number 14 and station 3, read back below as lineNumber and lastStation.
  NetMsg newSession(NewSessionFields(kKey, "1.0.19", 14, "1234G", 3), nullptr);
  Tell(RecordEvent::Kind::Made, RecordKind::NewSession, 1, 40, &newSession);
  EXPECT_EQ(journal.Runs().at(0).lineNumber, 14);
  EXPECT_EQ(journal.Runs().at(0).lastStation, 3);

  StopFigures figures;
  figures.station = 4;
  NetMsg stop(FormFields{}, nullptr);
  // The stop record is built from figures with station 4 and set as the body, which is where the
  // listener takes the stop's station from.
  stop.body = std::make_unique<nlohmann::json>(StopRecord(kKey, figures));
  Tell(RecordEvent::Kind::Made, RecordKind::Stop, 1, 40, &stop);
  EXPECT_EQ(journal.Runs().at(0).lastStation, 4);
  EXPECT_FALSE(journal.Runs().at(0).ended);

  NetMsg end(EndFields(kKey, "s-9"), nullptr);
  Tell(RecordEvent::Kind::Made, RecordKind::End, 1, 40, &end);
  // An "end" moves no station: lastStation keeps the stop's 4 while ended turns true.
  EXPECT_EQ(journal.Runs().at(0).lastStation, 4);
  EXPECT_TRUE(journal.Runs().at(0).ended);
}

// Four outcomes that end a record: a key_fail refusal, a refusal whose code has no text of its own
// and so falls back to kGeneralErrorText, and two kinds of drop.
TEST_F(RunHistoryListenerTest, RefusalsAndDropsShowWhatTheUserSaw) {
  struct Case {
    const char* name;
    RecordEvent end;
    std::string state;
  };
  RecordEvent keyFail, err, unbuildable, behindSession;
  // Chained assignment gives both events the same kind; each case's record and session are filled
  // in inside the loop.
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
  // Each case takes a new serial and so a new run, which is the newest and therefore Runs().at(0).
  std::uint64_t serial = 1;
  // Taken by value because the loop sets record and session on the case's end event, which the
  // const array would not allow.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    Tell(RecordEvent::Kind::Made, RecordKind::NewSession, serial, 0);  // not kept in an outbox
    Tell(RecordEvent::Kind::Made, RecordKind::Stop, serial, 0);
    c.end.record = RecordKind::Stop;
    c.end.session = serial;
    Tell(c.end);
    EXPECT_EQ(State(), c.state);
    // keptAs is 0 on every event here; the journal is expected to give such a run a negative
    // session.
    EXPECT_LT(journal.Runs().at(0).session, 0);
    ++serial;
  }
}

}  // namespace

// The journal beside the real tracker and its kept records, answered as the service would.
namespace {

using tracker_test::Frame;
using tracker_test::TrackerTest;

// Adds a journal and listener beside the tracker of TrackerTest, so runs come from polled frames
// and answers instead of hand-made events.
class RunHistoryOfTheTrackerTest : public TrackerTest {
 protected:
  RunHistoryOfTheTrackerTest() {
    // Every record event of the tracker reaches the listener, and the end of a run reaches
    // RunOver, which the closed-game and refused-key tests depend on.
    tracker.records.Listen([this](const RecordEvent& event) { listener.Hear(event); });
    tracker.onRunOver = [this](std::uint64_t serial) { listener.RunOver(serial); };
  }

  // Three frames: a start at station 1, a halt at station 2 with speed 0, then a frame with loaded
  // 0; the tests expect these to make new_session, one stop and "end".
  void DriveAWholeRun() {
    ASSERT_TRUE(PollWith(Frame{.station = 1}));
    ASSERT_TRUE(PollWith(Frame{.running = false, .station = 2, .speed = 0, .dist = 2}));
    ASSERT_TRUE(PollWith(Frame{.loaded = 0}));
  }
  // Rendered against the tag of "KEY-1", the key the refused-key test passes to KeyRefused.
  std::string State() const { return RunStateText(journal.Runs().at(0), Account::KeyTag("KEY-1")); }

  RunJournal journal{"history.db", [] { return std::int64_t{1797435720}; }, [](std::int64_t) { return std::string("t"); }};
  RunHistoryListener listener{journal, account};
};

TEST_F(RunHistoryOfTheTrackerTest, ARunAnsweredAfterAnAttemptWithoutReplyIsSent) {
  DriveAWholeRun();
  ASSERT_EQ(journal.Runs().size(), 1u);
  EXPECT_EQ(journal.Runs()[0].train, "1234M");
  EXPECT_EQ(journal.Runs()[0].line, "中央線快速電車");
  EXPECT_EQ(State(), "送信待ち（3件）");
  // An answer of nullopt leaves the new_session unanswered, so the count stays at 3.
  EXPECT_FALSE(AnswerOne(RecordKind::NewSession, std::nullopt)) << "no usable reply: tried again";
  EXPECT_EQ(State(), "送信待ち（3件）");
  ASSERT_TRUE(AnswerOne(RecordKind::NewSession, Ok("S1")));
  ASSERT_TRUE(AnswerOne(RecordKind::Stop, Ok("stop ok")));
  ASSERT_TRUE(AnswerOne(RecordKind::End, Ok("end ok")));
  EXPECT_EQ(State(), "送信済み");
  EXPECT_EQ(journal.Runs()[0].sessionName, "S1");
  // The single stop record of DriveAWholeRun is the one stop the run counts.
  EXPECT_EQ(journal.Runs()[0].stops, 1);
}

TEST_F(RunHistoryOfTheTrackerTest, ARefusedKeyShowsOnTheRecordItRefusedAndDropsTheRest) {
  DriveAWholeRun();
  ASSERT_TRUE(AnswerOne(RecordKind::NewSession, Ok("S1")));
  // Refusing the stop with key_fail refuses the key, and the record still waiting under it is
  // dropped with it.
  ASSERT_TRUE(AnswerOne(RecordKind::Stop, Refused("key_fail")));
  // The "end" behind it goes with its key.
  for (int i = 0; i < 5 && !Sent(RecordKind::End).empty(); ++i) network.Pump();
  // The pump above runs at most five times, until no "end" is still being sent; then one accepted
  // new_session and two dropped records (the stop and the "end") leave nothing waiting.
  const RunEntry run = journal.Runs().at(0);
  EXPECT_EQ(State(), "取得不可：キーが拒否されました");
  EXPECT_EQ(run.accepted, 1);
  EXPECT_EQ(run.waiting, 0) << "made " << run.made << ", dropped " << run.dropped;
  EXPECT_EQ(run.dropped, 2);
}

// A stop's result is seen at once, offline: the journal keeps the figures of each stop record as the
// tracker made it, before the service has answered anything.
TEST_F(RunHistoryOfTheTrackerTest, EachStopKeepsTheFiguresItsRecordWasMadeFromBeforeAnyAnswer) {
  ASSERT_TRUE(PollWith(Frame{.station = 1}));
  // An approach 300 m out at 40 against a limit of 45, then 40 m out at 20 with brake 4; the halt
  // at station 2 comes 1.5 m off with a clock and a departure time.
  ASSERT_TRUE(PollWith(Frame{.station = 1, .speed = 40, .limit = 45, .dist = 300}));
  ASSERT_TRUE(PollWith(Frame{.station = 1, .speed = 20, .limit = 45, .dist = 40, .brake = 4}));
  ASSERT_TRUE(PollWith(Frame{.running = false, .station = 2, .speed = 0, .limit = 45, .dist = 1.5,
                             .clock = {10, 4, 9}, .depart = {10, 5, 0}}));
  ASSERT_EQ(Sent(RecordKind::Stop).size(), 1u);
  const RunEntry run = journal.Runs().at(0);
  const std::vector<StopFigures>& stops = journal.Stops(run.id);
  ASSERT_EQ(stops.size(), 1u);
  // What the service will receive, read back from the record on its way.
  const std::optional<StopFigures> sent = ReadStopFigures(*Sent(RecordKind::Stop)[0]->body);
  ASSERT_TRUE(sent.has_value());
  const StopFigures& kept = stops[0];
  EXPECT_EQ(kept.station, 2);
  EXPECT_EQ(kept.station, sent->station);
  EXPECT_EQ(kept.dist, sent->dist);
  EXPECT_EQ(kept.maxSpeed, 40);
  EXPECT_EQ(kept.speedLimitMax, 45);
  EXPECT_EQ(ToTimeText(kept.arrive), ToTimeText(sent->arrive));
  ASSERT_TRUE(kept.depart.has_value());
  // ToTimeText writes fields unpadded: {10, 5, 0} reads "10:5:0".
  EXPECT_EQ(ToTimeText(*kept.depart), "10:5:0");
  ASSERT_EQ(kept.stopGraph.size(), sent->stopGraph.size());
  ASSERT_GE(kept.stopGraph.size(), 2u);
  EXPECT_EQ(kept.stopGraph[0].distance, 300);
  EXPECT_EQ(kept.stopGraph[1].speed, 20);
  // Brake notch 4 in the frame is kept as mascon -4.
  EXPECT_EQ(kept.stopGraph[1].mascon, -4);
  EXPECT_EQ(State(), "送信待ち（2件）") << "nothing has been answered";
}

// The game closed during a run: no "end" goes, and the run used to show "記録中" until another run
// started or the program restarted.
TEST_F(RunHistoryOfTheTrackerTest, ARunIsNoLongerDrivenOnceTheGameHasClosed) {
  ASSERT_TRUE(PollWith(Frame{.station = 1}));
  ASSERT_TRUE(AnswerOne(RecordKind::NewSession, Ok("S1")));
  EXPECT_EQ(State(), "記録中");
  // GameClosed ends the run without any "end"; with the new_session already accepted nothing
  // waits, so the state turns to the sent text.
  tracker.GameClosed();
  EXPECT_FALSE(journal.Runs().at(0).driving);
  EXPECT_EQ(State(), "送信済み");
}

TEST_F(RunHistoryOfTheTrackerTest, ARunWhoseKeyWasRefusedIsNoLongerDriven) {
  ASSERT_TRUE(PollWith(Frame{.station = 1}));
  ASSERT_TRUE(AnswerOne(RecordKind::NewSession, Ok("S1")));
  // Refusing the run's key also stops the run being driven.
  tracker.KeyRefused("KEY-1");
  EXPECT_FALSE(journal.Runs().at(0).driving);
}

// Without an outbox (held by another program, a full disk at the start) a run is kept in memory
// only; its history used to vanish at the next start.
TEST_F(RunHistoryOfTheTrackerTest, ARunRecordedWithoutAnOutboxIsInTheHistoryAfterARestart) {
  const auto clock = [] { return std::int64_t{1797435720}; };
  const auto localText = [](std::int64_t) { return std::string("t"); };
  // Held by unique_ptr and opened on disk so the test can close it mid-way, as the program's end
  // would.
  auto kept = std::make_unique<RunJournal>("history.db", clock, localText);
  ASSERT_TRUE(kept->Open());
  auto hearing = std::make_unique<RunHistoryListener>(*kept, account);
  // The tracker keeps this lambda after hearing is reset; the null check sends later events
  // nowhere rather than to a destroyed listener.
  tracker.records.Listen([&hearing](const RecordEvent& event) {
    if (hearing) hearing->Hear(event);
  });
  DriveAWholeRun();
  ASSERT_TRUE(AnswerOne(RecordKind::NewSession, Ok("S1")));
  EXPECT_EQ(RunStateText(kept->Runs().at(0), Account::KeyTag("KEY-1")), "送信待ち（2件）");
  // The listener goes first because it holds a reference to the journal.
  hearing.reset();
  kept.reset();  // the program ends

  RunJournal restarted{"history.db", clock, localText};
  ASSERT_TRUE(restarted.Open());
  ASSERT_EQ(restarted.Runs().size(), 1u);
  const RunEntry run = restarted.Runs()[0];
  EXPECT_EQ(run.train, "1234M");
  EXPECT_EQ(run.sessionName, "S1");
  EXPECT_EQ(run.accepted, 1);
  // After the restart the stop and the "end", never answered, get their own state text with a
  // count of 2 instead of the waiting text.
  EXPECT_EQ(RunStateText(run, Account::KeyTag("KEY-1")), "一部不明：送信を確認できない記録（2件）");
  // No "left out" entry in the log means no row of the reopened file was skipped on reading.
  EXPECT_EQ(Log().find("left out"), std::string::npos) << Log();
}

// Rows of another key pruned after 30 days used to leave their run counting them as waiting, and
// "送信済み" at the next start.
TEST_F(RunHistoryOfTheTrackerTest, RecordsOfAnotherKeyPrunedAfterThirtyDaysShowWhyTheyWent) {
  // Captured by reference by the outbox's clock, so advancing it ages the rows already stored.
  std::int64_t now = 1797435720;
  Outbox outbox("outbox.db", [&now] { return now; });
  ASSERT_TRUE(outbox.Open());
  const std::string otherTag = Account::KeyTag("KEY-0");
  // The same reference files the journal's run and both outbox rows, which is how the later
  // dropping of the rows is matched to the run.
  const std::int64_t session = outbox.NextSessionRef();
  journal.Started(session, "山手線", "1234G", otherTag);
  const OutboxRecord rows[] = {
      {0, RecordKind::NewSession, NewSessionFields("KEY-0", "1.0.19", 3, "1234G", 0), std::nullopt, session, ""},
      {0, RecordKind::End, EndFields("KEY-0", ""), std::nullopt, session, ""},
  };
  for (const OutboxRecord& row : rows) {
    journal.Made(session, row.kind);
    // A result of 0 would mean the row was not appended.
    ASSERT_NE(outbox.Append(row, otherTag), 0);
  }
  journal.Ended(session);
  // Rows under a tag other than that of "KEY-1" render as records of another key, counted 2.
  EXPECT_EQ(State(), "別のキーの記録（2件）");

  // One second past the retention for other keys.
  now += Outbox::kOtherKeyRetentionSeconds + 1;
  // A second handler over the same outbox; once its keycheck is answered ok the outbox is empty,
  // and the listener hears the aged rows dropped.
  GameHandler later(&app, &account, &sink, [](std::chrono::milliseconds) {}, &outbox);
  later.records.Listen([this](const RecordEvent& event) { listener.Hear(event); });
  later.StartLogin();
  ASSERT_TRUE(AnswerOne(RecordKind::Keycheck, nlohmann::json{{"status", "ok"}}));
  EXPECT_EQ(outbox.Count(), 0);
  const RunEntry run = journal.Runs().at(0);
  EXPECT_EQ(run.dropped, 2);
  EXPECT_EQ(run.waiting, 0);
  EXPECT_EQ(State(), "一部破棄：30日を過ぎた別のキーの記録");
  // Reconciling with an outbox that no longer holds the rows keeps the reason for the drop.
  journal.Reconcile(outbox.RowsBySession());  // the next start
  EXPECT_EQ(State(), "一部破棄：30日を過ぎた別のキーの記録");
}

}  // namespace
