// The life of a session as the main loop's polls see it: opening, tracking, a new run, the menu.

#include "tracking/game_handler.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/tracking/tracker_fixture.h"

using namespace std::chrono_literals;
using tracker_test::Field;
using tracker_test::Frame;
using tracker_test::Show;
using tracker_test::TrackerTest;

// A zero loaded flag means the menu whatever the station index, so neither station 0 nor station 7
// opens anything: no record, no 1000 ms pause and no log entry.
TEST_F(TrackerTest, AtTheMenuNothingIsSent) {
  for (std::int32_t station : {0, 7}) EXPECT_TRUE(PollWith(Frame{.loaded = 0, .station = station}));
  EXPECT_TRUE(NothingSent()) << testing::PrintToString(SentKinds());
  EXPECT_TRUE(waits.empty());
  EXPECT_EQ(tracker.StatusText(), u"メニュー");
  EXPECT_TRUE(Log().empty());
}

TEST_F(TrackerTest, LoadedScenarioSendsNewSessionFromTheReadingAfterThePause) {
  // 99 cannot be reached here, so if duringWait never ran, the check that nothing was handed over
  // before the pause fails instead of passing by default.
  std::size_t handedOverBeforePause = 99;
  // duringWait runs inside the pause, between the poll's first and second reading, so whatever
  // Show writes here is what the second reading sees.
  duringWait = [&] {
    handedOverBeforePause = SentKinds().size();
    Show(memory, Frame{.running = false, .station = 5});  // the game settles while the tracker waits
  };
  ASSERT_TRUE(PollWith(Frame{.station = 2}));

  // A single pause of 1000 ms shows that opening a session takes exactly one wait before its
  // reading is trusted.
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{1000ms});
  EXPECT_EQ(handedOverBeforePause, 0u);
  // last_station is 5, from the reading after the pause, although the poll was made with station
  // 2.
  ASSERT_EQ(Sent(RecordKind::NewSession).size(), 1u) << testing::PrintToString(SentKinds());
  const NetMsg* message = Sent(RecordKind::NewSession)[0];
  EXPECT_EQ(message->params, (FormFields{{"key", "KEY-1"},
                                         {"last_station", "5"},
                                         {"line", "3"},
                                         {"train_num", "1234M"},
                                         {"type", "new_session"},
                                         {"version", "1.0.19"}}));
  EXPECT_TRUE(sink.HandedOverOrdered(message));
  EXPECT_EQ(message->body, nullptr);
  // The tracker's figures also come from the second reading: station 5, not 2.
  EXPECT_EQ(tracker.FiguresSoFar().dist, 999999.0);
  EXPECT_EQ(tracker.FiguresSoFar().station, 5);
  // The session stays unnamed until the service answers the new_session.
  EXPECT_EQ(tracker.SessionName(), "");
  EXPECT_EQ(tracker.StatusText(), u"停車中 (中央線快速電車, 1234M)");

  // Frame 5, stopped, matches the second reading, so no stop is seen; compared with the first
  // reading (station 2), an advance would have been.
  ASSERT_TRUE(PollWith(Frame{.running = false, .station = 5}));
  EXPECT_TRUE(Sent(RecordKind::Stop).empty()) << "the next poll compares with the second reading, not the first";
  EXPECT_EQ(Sent(RecordKind::NewSession).size(), 1u) << "the same run";
}

// Records made before the service names the session go out anyway, carrying an empty session that
// is filled in only when each record's turn comes.
TEST_F(TrackerTest, RunDrivenBeforeTheServiceNamesItIsRecordedAndNamedAtEachRecordsTurn) {
  ASSERT_TRUE(PollWith(Frame{.station = 3}));
  ASSERT_TRUE(PollWith(Frame{.running = false, .station = 4, .speed = 0, .dist = 2}));
  ASSERT_EQ(Sent(RecordKind::Stop).size(), 1u) << "recorded while the session has no name";
  EXPECT_EQ(Sent(RecordKind::Stop)[0]->body->at("station"), 4);
  EXPECT_EQ(Sent(RecordKind::Stop)[0]->body->at("session"), "");
  // A stop needs no name, but a progress report is not even made without one.
  EXPECT_TRUE(Sent(RecordKind::Info).empty()) << "a progress report needs the name";
  ASSERT_TRUE(PollWith(Frame{.loaded = 0}));
  ASSERT_EQ(Sent(RecordKind::End).size(), 1u) << "ended behind its new_session";
  EXPECT_EQ(SentKinds(), (std::vector<RecordKind>{RecordKind::NewSession, RecordKind::Stop, RecordKind::End}));

  // Once S1 arrives the stop may go, with S1 written into its body at that moment; the end waits
  // behind the unanswered stop, so order on the wire stays new_session, stop, end.
  ASSERT_TRUE(AnswerOne(RecordKind::NewSession, Ok("S1")));
  NetMsg* stop = Sent(RecordKind::Stop)[0];
  NetMsg* end = Sent(RecordKind::End)[0];
  EXPECT_EQ(PumpAndSee(stop), Turn::LetGo);
  EXPECT_EQ(stop->body->at("session"), "S1");
  EXPECT_EQ(PumpAndSee(end), Turn::Held) << "behind the stop record";
  EXPECT_TRUE(Answer(stop, Ok("stop ok")));
  EXPECT_EQ(PumpAndSee(end), Turn::LetGo);
  EXPECT_EQ(end->params, (FormFields{{"key", "KEY-1"}, {"session", "S1"}, {"type", "end"}}));
  EXPECT_TRUE(Answer(end, Ok("end ok")));
  // With every record answered, the records store keeps nothing for S1.
  EXPECT_EQ(tracker.records.SessionsKept(), 0u) << "nothing kept for a session whose records are all out";
}

// The records of a session opened while the key's check is unanswered wait for the answer: "err"
// refuses this very key and drops them, with one entry counting them; any other failed answer only
// clears the key, and they keep their place until it is held again.
struct UncheckedKeyCase {
  // Used both as the printed case and as the generated test name.
  const char* name;
  // The keycheck answer given to the service's reply.
  nlohmann::json reply;
  // Whether the records made under the unchecked key leave the queue.
  bool dropped;
  // A piece the log must contain; an empty string means the log must stay empty.
  const char* log;
};

// gtest prints this name for a failing case instead of the struct's raw bytes.
void PrintTo(const UncheckedKeyCase& c, std::ostream* out) { *out << c.name; }

class UncheckedKeyTest : public TrackerTest, public testing::WithParamInterface<UncheckedKeyCase> {};

TEST_P(UncheckedKeyTest, RecordsWaitWhileTheKeyIsUncheckedAndAreDroppedOnlyWhenTheServiceRefusesIt) {
  const UncheckedKeyCase& c = GetParam();
  account.LoginStarted();  // the key's check is on its way
  tracker.StartLogin();
  ASSERT_TRUE(PollWith(Frame{.station = 3}));
  ASSERT_TRUE(PollWith(Frame{.running = false, .station = 4, .speed = 0, .dist = 2}));
  NetMsg* opening = Sent(RecordKind::NewSession)[0];
  NetMsg* stop = Sent(RecordKind::Stop)[0];
  // Pumped twice and held both times: an unanswered check keeps holding the opening, not just for
  // one pass.
  EXPECT_EQ(PumpAndSee(opening), Turn::Held);
  EXPECT_EQ(PumpAndSee(opening), Turn::Held);
  ASSERT_TRUE(AnswerOne(RecordKind::Keycheck, c.reply));
  // Every one of the three answers clears the key.
  EXPECT_EQ(Utf8ToWide(account.key()), u"") << "a failed check clears the key";
  if (c.dropped) {
    EXPECT_FALSE(InFlight(opening));
    EXPECT_FALSE(InFlight(stop));
  } else {
    EXPECT_EQ(PumpAndSee(opening), Turn::Held);
    EXPECT_EQ(PumpAndSee(stop), Turn::Held);
  }
  const std::string log = Log();
  if (*c.log == '\0') {
    EXPECT_EQ(log, "");
  } else {
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    // Searching again from one past the first "[ERROR]" must find nothing, so the whole log has
    // exactly one error entry.
    EXPECT_EQ(log.find("[ERROR]", log.find("[ERROR]") + 1), std::string::npos) << "one entry: " << log;
  }
  if (!c.dropped) {
    account.SetKey(u"KEY-1");  // entered again and accepted
    account.LoginAccepted();
    // The held records resume in their own order once a key is accepted, and the stop takes the
    // new name S1 and the key held at its turn.
    EXPECT_EQ(PumpAndSee(opening), Turn::LetGo);
    ASSERT_TRUE(Answer(opening, Ok("S1")));
    EXPECT_EQ(PumpAndSee(stop), Turn::LetGo);
    EXPECT_EQ(stop->body->at("session"), "S1");
    EXPECT_EQ(stop->body->at("key"), "KEY-1");
  }
}

// With "err" the count in the log is 2: the new_session and the stop made before the answer.
INSTANTIATE_TEST_SUITE_P(EachAnswer, UncheckedKeyTest,
                         testing::Values(UncheckedKeyCase{"err", {{"status", "err"}}, true,
                                                          "key refused: 2 messages made under it dropped"},
                                         UncheckedKeyCase{"maintenance", {{"status", "maintenance"}}, false, ""},
                                         UncheckedKeyCase{"not_a_status", {{"msg", "down"}}, false,
                                                          "LoginCallback APP_FAIL"}),
                         [](const testing::TestParamInfo<UncheckedKeyCase>& info) { return std::string(info.param.name); });

// A falling index is a restart of the run: the old session is left without an end, nothing is
// recorded for the fall, and a new session opens at station 3 with no name yet; two pauses in all
// show the reopening waited as a first opening does.
TEST_F(TrackerTest, StationIndexGoingDownOpensANewSessionWithoutEnd) {
  Open(Frame{.station = 4});
  ASSERT_TRUE(PollWith(Frame{.station = 4}));
  ASSERT_TRUE(PollWith(Frame{.station = 3}));

  EXPECT_TRUE(Sent(RecordKind::End).empty()) << testing::PrintToString(SentKinds());
  EXPECT_TRUE(Sent(RecordKind::Stop).empty());
  ASSERT_EQ(Sent(RecordKind::NewSession).size(), 1u);
  EXPECT_EQ(Field(Sent(RecordKind::NewSession)[0], "last_station"), "3");
  EXPECT_EQ(tracker.SessionName(), "");
  EXPECT_EQ(waits.size(), 2u);
}

TEST_F(TrackerTest, LineOrTrainChangeOpensANewSession) {
  Open(Frame{.train = "1234M"});
  ASSERT_TRUE(PollWith(Frame{.train = "1234M"}));
  ASSERT_TRUE(PollWith(Frame{.line = "yamanote", .train = "1234M"}));
  ASSERT_EQ(Sent(RecordKind::NewSession).size(), 1u);
  EXPECT_EQ(Field(Sent(RecordKind::NewSession)[0], "line"), "8");
  ASSERT_TRUE(AnswerOne(RecordKind::NewSession, Ok("S2")));

  ASSERT_TRUE(PollWith(Frame{.line = "yamanote", .train = "999G"}));
  ASSERT_EQ(Sent(RecordKind::NewSession).size(), 1u);
  EXPECT_EQ(Field(Sent(RecordKind::NewSession)[0], "train_num"), "999G");
  EXPECT_TRUE(Sent(RecordKind::End).empty());
}

// Two menu polls in a row still give one end, since the first reset the session; it is handed over
// ordered with key and name, and loading the same scenario afterwards counts as a new run.
TEST_F(TrackerTest, BackToTheMenuSendsExactlyOneEndAndResets) {
  Open(Frame{.station = 2});
  ASSERT_TRUE(PollWith(Frame{.station = 2}));
  ASSERT_TRUE(PollWith(Frame{.loaded = 0, .station = 2}));
  ASSERT_TRUE(PollWith(Frame{.loaded = 0, .station = 2}));

  ASSERT_EQ(Sent(RecordKind::End).size(), 1u) << testing::PrintToString(SentKinds());
  EXPECT_EQ(Sent(RecordKind::End)[0]->params, (FormFields{{"key", "KEY-1"}, {"session", "S1"}, {"type", "end"}}));
  EXPECT_TRUE(sink.HandedOverOrdered(Sent(RecordKind::End)[0]));
  EXPECT_EQ(tracker.SessionName(), "");
  EXPECT_EQ(tracker.StatusText(), u"メニュー");
  EXPECT_TRUE(Sent(RecordKind::NewSession).empty());

  // The same scenario loaded again is another run.
  ASSERT_TRUE(PollWith(Frame{.station = 2}));
  ASSERT_EQ(Sent(RecordKind::NewSession).size(), 1u) << testing::PrintToString(SentKinds());
  EXPECT_EQ(Field(Sent(RecordKind::NewSession)[0], "last_station"), "2");
}

// A session the service refused leaves the tracker halted: the next poll fails, menu polls succeed
// but send nothing and do not clear the halt, the same line and train stay refused, and only
// another train opens a new session and clears it.
TEST_F(TrackerTest, MenuAfterARefusedNewSessionSendsNothing) {
  ASSERT_TRUE(PollWith(Frame{}));
  ASSERT_TRUE(AnswerOne(RecordKind::NewSession, Refused("train_num_fail")));
  EXPECT_FALSE(PollWith(Frame{}));
  EXPECT_EQ(tracker.ErrorText(), u"このダイヤは取得不可となっております。");

  EXPECT_TRUE(PollWith(Frame{.loaded = 0}));
  EXPECT_TRUE(PollWith(Frame{.loaded = 0}));
  EXPECT_TRUE(NothingSent()) << testing::PrintToString(SentKinds());
  EXPECT_TRUE(tracker.Halted()) << "a session the service never opened is not ended";

  EXPECT_FALSE(PollWith(Frame{})) << "the same line and train stay refused";
  EXPECT_TRUE(PollWith(Frame{.train = "5678M"}));
  EXPECT_EQ(Sent(RecordKind::NewSession).size(), 1u);
  EXPECT_FALSE(tracker.Halted());
}

// Toggling the pause flag never opens a new session and keeps the name S1; it only changes the
// state written into a log entry.
TEST_F(TrackerTest, PauseFlagOnlyFollowsIntoTheSession) {
  for (bool paused : {true, false}) {
    SCOPED_TRACE(paused ? "paused" : "resumed");
    const std::string train = paused ? "1111M" : "2222M";
    Open(Frame{.train = train, .station = 1});
    ASSERT_TRUE(PollWith(Frame{.paused = !paused, .train = train, .station = 1}));  // sends a report
    ASSERT_TRUE(PollWith(Frame{.paused = paused, .train = train, .station = 1}));
    EXPECT_TRUE(Sent(RecordKind::NewSession).empty()) << "a pause is no new run";
    EXPECT_EQ(tracker.SessionName(), "S1");
    // The session's state in an error's log entry tells whether the game is paused.
    std::filesystem::remove("error.log");
    ASSERT_TRUE(AnswerOne(RecordKind::Info, Refused("line_fail")));
    EXPECT_NE(Log().find(paused ? "  GAME:\r\n  > STATUS 3 (PAUSE)\r\n" : "  GAME:\r\n  > STATUS 3\r\n"),
              std::string::npos)
        << Log();
  }
}

// An unknown line halts before anything is sent; the first poll still returns true, the following
// ones false.
TEST_F(TrackerTest, UnknownLineHaltsWithTheLineErrorText) {
  ASSERT_TRUE(PollWith(Frame{.line = "nosuch"}));
  EXPECT_TRUE(NothingSent()) << testing::PrintToString(SentKinds());
  EXPECT_TRUE(tracker.Halted());
  EXPECT_EQ(tracker.ErrorText(), u"路線IDのエラー（ID: nosuch）");
  EXPECT_FALSE(PollWith(Frame{.line = "nosuch"}));
  EXPECT_FALSE(PollWith(Frame{.line = "nosuch"}));
  EXPECT_TRUE(NothingSent());
  const std::string log = Log();
  // The entry holds the game section, the record-write field and the snapshot section.
  EXPECT_NE(log.find("[ERROR] soft_line_id_not_found: \r\n  GAME:\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  NMSG_REC_WRITE_FAIL: nullptr\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  SNAP:\r\n"), std::string::npos) << log;
}

// The string is split so that \xFF stays one byte and does not swallow the digits; a byte 0xFF is
// never valid UTF-8, so every poll fails, not only the first.
TEST_F(TrackerTest, TrainNumberThatIsNotUtf8SendsNoNewSession) {
  for (int poll = 0; poll < 2; ++poll) {
    SCOPED_TRACE(poll);
    EXPECT_FALSE(PollWith(Frame{.train = "\xFF" "12M"}));
    EXPECT_EQ(tracker.ErrorText(), u"bad conversion");
    EXPECT_TRUE(NothingSent()) << testing::PrintToString(SentKinds());
  }
  const std::string log = Log();
  EXPECT_NE(log.find("[ERROR] bad conversion\r\n  GAME:\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  SNAP:\r\n"), std::string::npos) << log;
}

// Only the second reading fails, since duringWait clears itself: the poll still returns true but
// halts, sends nothing and logs the snapshot failure.
TEST_F(TrackerTest, FailedSecondReadingHaltsUntilTheNextPollOpensAgain) {
  duringWait = [&] {
    memory.FailAt(kLoadedFlagOffset);
    duringWait = nullptr;
  };
  ASSERT_TRUE(PollWith(Frame{}));
  EXPECT_TRUE(tracker.Halted());
  EXPECT_TRUE(NothingSent());
  EXPECT_NE(Log().find("[ERROR] TakeSnapshot\r\n  SNAP:\r\n"), std::string::npos) << Log();

  // With the reading whole again, the next poll opens the session and lifts the halt.
  memory.failing.clear();
  ASSERT_TRUE(PollWith(Frame{}));
  EXPECT_FALSE(tracker.Halted());
  EXPECT_EQ(Sent(RecordKind::NewSession).size(), 1u);
}

// A failed first reading returns false without logging and without replacing the error text of the
// earlier halt.
TEST_F(TrackerTest, FailedReadingReturnsFalseAndKeepsTheErrorText) {
  ASSERT_TRUE(PollWith(Frame{.line = "nosuch"}));
  const std::string earlierLog = Log();
  memory.FailAt(kLoadedFlagOffset);
  EXPECT_FALSE(PollWith(Frame{.line = "nosuch"}));
  EXPECT_EQ(tracker.ErrorText(), u"路線IDのエラー（ID: nosuch）");
  EXPECT_EQ(Log(), earlierLog) << "nothing logged";
}

// Both readings must take the flag from the alternative place, or the second one would see the
// menu and no session would open.
TEST_F(TrackerTest, AlternativeLoadedFlagIsUsedByBothReadings) {
  tracker.useAlternative = true;  // Show writes the flag at the alternative place only
  ASSERT_TRUE(PollWith(Frame{}));
  EXPECT_EQ(Sent(RecordKind::NewSession).size(), 1u) << "the second reading saw the scenario loaded too";
}

// Any flag value other than zero is loaded: four polls at 2 make a single opening and a single
// pause.
TEST_F(TrackerTest, LoadedFlagOtherThanOneCountsAsLoaded) {
  ASSERT_TRUE(PollWith(Frame{.loaded = 2}));
  ASSERT_TRUE(AnswerOne(RecordKind::NewSession, Ok("S1")));
  for (int poll = 0; poll < 3; ++poll) ASSERT_TRUE(PollWith(Frame{.loaded = 2}));
  EXPECT_TRUE(Sent(RecordKind::NewSession).empty()) << "no new session on every poll";
  EXPECT_EQ(waits.size(), 1u);
}

// A refused progress report halts a named session; the menu still ends it with one end and clears
// the halt.
TEST_F(TrackerTest, HaltedSessionFailsUntilTheMenuEndsIt) {
  Open(Frame{});
  ASSERT_TRUE(PollWith(Frame{}));
  ASSERT_TRUE(AnswerOne(RecordKind::Info, Refused("line_blocked")));
  EXPECT_FALSE(PollWith(Frame{}));
  EXPECT_EQ(tracker.ErrorText(), u"この路線は取得不可となっております。");
  EXPECT_TRUE(PollWith(Frame{.loaded = 0}));
  EXPECT_EQ(Sent(RecordKind::End).size(), 1u);
  EXPECT_FALSE(tracker.Halted());
}

TEST_F(TrackerTest, FailureAfterTheStopRecordDoesNotSendItAgain) {
  // A poll that failed after sending its stop record used to send a second one at the next poll.
  Open(Frame{.station = 1});
  // The report is refused after the stop record was already handed over, so the poll fails while
  // its stop stays sent.
  sink.refuse = RecordKind::Info;  // the advancing poll, the first after the opening, also sends a report
  EXPECT_FALSE(PollWith(Frame{.station = 2}));
  EXPECT_EQ(tracker.ErrorText(), u"info refused");
  ASSERT_EQ(Sent(RecordKind::Stop).size(), 1u);

  sink.refuse.reset();
  AcceptInfo();
  // The next polls at station 2 compare with the station the failed poll had reached, so no second
  // stop for station 2.
  EXPECT_TRUE(PollWith(Frame{.station = 2}));
  EXPECT_TRUE(PollWith(Frame{.station = 2}));
  EXPECT_EQ(Sent(RecordKind::Stop).size(), 1u) << testing::PrintToString(SentKinds());
  EXPECT_TRUE(PollWith(Frame{.station = 3}));
  EXPECT_EQ(Sent(RecordKind::Stop).size(), 2u) << "the next advance has its own record";
}

// A falling index reopens both a halted session and one still waiting for its name; three pauses,
// one for each opening at stations 5, 2 and 1.
TEST_F(TrackerTest, FallingStationIndexReopensAHaltedOrOpeningSession) {
  // A run restarted from an earlier station used to stay halted, or unopened, instead of being recorded.
  ASSERT_TRUE(PollWith(Frame{.station = 5}));
  ASSERT_TRUE(AnswerOne(RecordKind::NewSession, Refused("train_num_fail")));
  EXPECT_FALSE(PollWith(Frame{.station = 5}));
  EXPECT_TRUE(PollWith(Frame{.station = 2})) << "halted: back to opening";
  EXPECT_FALSE(tracker.Halted());
  ASSERT_EQ(Sent(RecordKind::NewSession).size(), 1u);
  EXPECT_EQ(Field(Sent(RecordKind::NewSession)[0], "last_station"), "2");

  // Still opening (no reply yet) and restarted again from an earlier station.
  EXPECT_TRUE(PollWith(Frame{.station = 1}));
  ASSERT_EQ(Sent(RecordKind::NewSession).size(), 2u);
  EXPECT_EQ(Field(Sent(RecordKind::NewSession)[1], "last_station"), "1");
  // Answers come in send order, so the replaced opening's answer comes first and does not name the
  // current session; only the later answer gives it S2.
  EXPECT_TRUE(Answer(Sent(RecordKind::NewSession)[0], Ok("S-late"))) << "the replaced session's, first in order";
  EXPECT_EQ(tracker.SessionName(), "");
  EXPECT_TRUE(Answer(Sent(RecordKind::NewSession)[0], Ok("S2")));
  EXPECT_EQ(tracker.SessionName(), "S2");
  EXPECT_EQ(waits.size(), 3u);
}
