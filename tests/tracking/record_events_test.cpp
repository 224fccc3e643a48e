// What the kept records tell of each record's life: made or restored once, then exactly one end
// (accepted, refused with its code, dropped and why), as a journal of runs would count them.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "storage/outbox.h"
#include "tests/tracking/tracker_fixture.h"
#include "tracking/record_event.h"
#include "wire/messages.h"

namespace {

using tracker_test::Frame;
using tracker_test::TrackerTest;
using Kind = RecordEvent::Kind;
using Why = RecordEvent::Why;

// An event as a test compares it: its message pointer is valid only while it is told.
struct Told {
  Kind kind;
  RecordKind record;
  std::string sessionName;
  std::string code;
  // Why defaults to None, and code, sessionName and droppedBehind to empty or zero, so an expected
  // value such as {Kind::Made, RecordKind::Stop} means no name, no code, no reason and nothing
  // dropped behind.
  Why why = Why::None;
  // The number of records dropped because of this one: a refused "new_session" followed by a stop
  // and an end carries 2.
  int droppedBehind = 0;
  // The defaulted equality compares every member, so a difference in any one field fails the
  // vector comparisons below.
  bool operator==(const Told&) const = default;
};

// Lets gtest print a Told when a comparison fails. Each table is indexed by the enumerator's
// integer value, so its order has to follow the declaration order of Kind and Why.
std::ostream& operator<<(std::ostream& out, const Told& t) {
  static const char* const kKinds[] = {"Made", "Restored", "Accepted", "Refused", "Dropped"};
  static const char* const kWhys[] = {"-", "key refused", "session refused", "unbuildable", "other key expired"};
  return out << "{" << kKinds[static_cast<int>(t.kind)] << " " << KindName(t.record) << " name '" << t.sessionName << "' code '"
             << t.code << "' " << kWhys[static_cast<int>(t.why)] << " behind " << t.droppedBehind << "}";
}

class RecordEventsTest : public TrackerTest {
 protected:
  // Listening from construction catches the Made events of the very first poll.
  RecordEventsTest() { Listen(tracker.records); }

  // Appends one entry to each of the four vectors per event, so index i in every vector belongs to
  // the same event. It can be called again for a second tracker, whose events then follow in the
  // same vectors.
  void Listen(OrderedRecords& records) {
    records.Listen([this](const RecordEvent& event) {
      told.push_back({event.kind, event.record, event.sessionName, event.code, event.why, event.droppedBehind});
      sessions.push_back(event.session);
      keptAs.push_back(event.keptAs);
      withMessage.push_back(event.message != nullptr);
    });
  }

  // A session of three stations: "new_session", a stop record, "end".
  void DriveAWholeRun() {
    ASSERT_TRUE(PollWith(Frame{.station = 1}));
    // A stopped frame, not running at zero speed at station 2, which yields the stop record.
    ASSERT_TRUE(PollWith(Frame{.running = false, .station = 2, .speed = 0, .dist = 2}));
    ASSERT_TRUE(PollWith(Frame{.loaded = 0}));
  }

  // Each event kept by value, since the event's own strings and message are not kept after the
  // callback.
  std::vector<Told> told;
  std::vector<std::uint64_t> sessions;
  std::vector<std::int64_t> keptAs;
  std::vector<bool> withMessage;
};

TEST_F(RecordEventsTest, EachRecordIsMadeThenAcceptedWithTheNameOfItsSession) {
  DriveAWholeRun();
  // Before any reply only Made events exist: nothing is accepted until the service answers.
  EXPECT_EQ(told, (std::vector<Told>{{Kind::Made, RecordKind::NewSession}, {Kind::Made, RecordKind::Stop}, {Kind::Made, RecordKind::End}}));
  ASSERT_TRUE(AnswerOne(RecordKind::NewSession, Ok("S1")));
  ASSERT_TRUE(AnswerOne(RecordKind::Stop, Ok("stop ok")));
  ASSERT_TRUE(AnswerOne(RecordKind::End, Ok("end ok")));
  EXPECT_EQ(told, (std::vector<Told>{{Kind::Made, RecordKind::NewSession},
                                     {Kind::Made, RecordKind::Stop},
                                     {Kind::Made, RecordKind::End},
                                     {Kind::Accepted, RecordKind::NewSession, "S1"},
                                     {Kind::Accepted, RecordKind::Stop, "S1"},
                                     {Kind::Accepted, RecordKind::End, "S1"}}));
  // After the end the tracker has moved to the next serial, so all six events carry the one before
  // it. For example, a SessionSerial() of 2 means every event was told under 1.
  EXPECT_EQ(sessions, std::vector<std::uint64_t>(6, tracker.SessionSerial() - 1)) << "one session, ended since";
  EXPECT_EQ(keptAs, std::vector<std::int64_t>(6, 0)) << "no outbox";
  EXPECT_EQ(withMessage, std::vector<bool>(6, true)) << "a record is told with its message when made and answered";
}

TEST_F(RecordEventsTest, NoUsableReplyTellsNothingUntilTheAnswerComes) {
  ASSERT_TRUE(PollWith(Frame{}));
  // Neither a missing reply nor an empty name completes the message, and neither tells an event.
  EXPECT_FALSE(AnswerOne(RecordKind::NewSession, std::nullopt));
  EXPECT_FALSE(AnswerOne(RecordKind::NewSession, Ok(""))) << "no name: asked again";
  EXPECT_EQ(told, (std::vector<Told>{{Kind::Made, RecordKind::NewSession}}));
  ASSERT_TRUE(AnswerOne(RecordKind::NewSession, Ok("S1")));
  EXPECT_EQ(told.back(), (Told{Kind::Accepted, RecordKind::NewSession, "S1"}));
  // Two events, Made and Accepted: the failed attempts added nothing.
  EXPECT_EQ(told.size(), 2u);
}

TEST_F(RecordEventsTest, RefusedSessionTellsItsCodeAndDropsTheRecordsBehindIt) {
  DriveAWholeRun();
  ASSERT_TRUE(AnswerOne(RecordKind::NewSession, Refused("train_num_fail")));
  // Pumping gives any record still queued its chance to go out; NothingSent shows the dropped stop
  // and end never reach the service.
  network.Pump();
  EXPECT_TRUE(NothingSent()) << testing::PrintToString(SentKinds());
  // The session was never named, so every event has an empty name; the refusal carries its code
  // and the two records dropped behind it.
  EXPECT_EQ(told, (std::vector<Told>{{Kind::Made, RecordKind::NewSession},
                                     {Kind::Made, RecordKind::Stop},
                                     {Kind::Made, RecordKind::End},
                                     {Kind::Refused, RecordKind::NewSession, "", "train_num_fail", Why::None, 2},
                                     {Kind::Dropped, RecordKind::Stop, "", "", Why::SessionRefused},
                                     {Kind::Dropped, RecordKind::End, "", "", Why::SessionRefused}}));
}

TEST_F(RecordEventsTest, RefusedRecordTellsItsCodeOnce) {
  Open(Frame{.station = 1});
  ASSERT_TRUE(PollWith(Frame{.station = 2}));
  AcceptInfo();
  // An "ok" with no "msg" is taken as a refusal of the stop, with an empty code.
  ASSERT_TRUE(AnswerOne(RecordKind::Stop, nlohmann::json{{"status", "ok"}}));  // no "msg": a refusal without a code
  EXPECT_EQ(told.back(), (Told{Kind::Refused, RecordKind::Stop, "S1", ""}));
  // A second Refused, or a Dropped for the same stop, would raise this count of non-Made events
  // above two.
  EXPECT_EQ(std::count_if(told.begin(), told.end(), [](const Told& t) { return t.kind != Kind::Made; }), 2);
}

TEST_F(RecordEventsTest, RefusedKeyDropsEveryRecordMadeUnderItOnce) {
  // With the key check pending, records made meanwhile wait under the key instead of going out.
  account.LoginStarted();  // the key's check is on its way
  tracker.StartLogin();
  ASSERT_TRUE(PollWith(Frame{.station = 3}));
  ASSERT_TRUE(PollWith(Frame{.running = false, .station = 4, .speed = 0, .dist = 2}));
  // Refusing the key drops both records made under it with KeyRefused, each once, and the
  // "new_session" is never told as Refused.
  ASSERT_TRUE(AnswerOne(RecordKind::Keycheck, nlohmann::json{{"status", "err"}}));
  network.Pump();
  EXPECT_TRUE(NothingSent()) << testing::PrintToString(SentKinds());
  EXPECT_EQ(told, (std::vector<Told>{{Kind::Made, RecordKind::NewSession},
                                     {Kind::Made, RecordKind::Stop},
                                     {Kind::Dropped, RecordKind::NewSession, "", "", Why::KeyRefused},
                                     {Kind::Dropped, RecordKind::Stop, "", "", Why::KeyRefused}}));
}

// At the login the records kept by an earlier run are told as restored, under the outbox's reference
// of their session, which stays the same across runs; those that can never be sent as dropped.
TEST_F(RecordEventsTest, RecordsOfAnEarlierRunAreRestoredUnderTheirSessionsReference) {
  Outbox outbox;
  ASSERT_TRUE(outbox.Open());
  const std::string tag = Account::KeyTag("KEY-1");
  const auto stopAt = [](const std::string& session, std::int32_t station) {
    StopFigures figures;
    figures.session = session;
    figures.station = station;
    return StopRecord("KEY-1", figures);
  };
  // The stop and end rows carry session reference 7 and the name S7. The orphan row has reference
  // 9 and no name, and its stop carries an empty session, so it is told Dropped rather than
  // Restored.
  OutboxRecord named{0, RecordKind::Stop, {}, stopAt("S7", 4), 7, "S7"};
  OutboxRecord end{0, RecordKind::End, EndFields("KEY-1", "S7"), std::nullopt, 7, "S7"};
  OutboxRecord orphan{0, RecordKind::Stop, {}, stopAt("", 2), 9, ""};
  // Each row must be stored, giving a nonzero result, before the handover can restore it.
  ASSERT_NE(outbox.Append(named, tag), 0);
  ASSERT_NE(outbox.Append(end, tag), 0);
  ASSERT_NE(outbox.Append(orphan, tag), 0);

  // A second tracker over the same app, account and sink, with this outbox and a wait that does
  // nothing.
  GameHandler later(&app, &account, &sink, [](std::chrono::milliseconds) {}, &outbox);
  Listen(later.records);
  // The rows are told in the order they were appended.
  later.HandOverOutbox();
  EXPECT_EQ(told, (std::vector<Told>{{Kind::Restored, RecordKind::Stop, "S7"},
                                     {Kind::Restored, RecordKind::End, "S7"},
                                     {Kind::Dropped, RecordKind::Stop, "", "", Why::SessionRefused}}));
  EXPECT_EQ(keptAs, (std::vector<std::int64_t>{7, 7, 9}));
  // The answer goes to the restored S7 stop, and its acceptance keeps the outbox reference 7.
  ASSERT_TRUE(AnswerOne(RecordKind::Stop, Ok("stop ok")));
  EXPECT_EQ(told.back(), (Told{Kind::Accepted, RecordKind::Stop, "S7"}));
  EXPECT_EQ(keptAs.back(), 7);
}

}  // namespace
