// What the service's replies do to the tracker: error codes, each callback's reading of the reply,
// and replies that arrive after their session has been replaced.

#include <gtest/gtest.h>

#include <functional>

#include "tests/tracking/tracker_fixture.h"
#include "tracking/error_check.h"

using tracker_test::Frame;
using tracker_test::TrackerTest;

TEST_F(TrackerTest, ErrorCheckSetsTheCodesTextHaltsAndLogs) {
  struct Case {
    const char* code;
    const char16_t* earlierText;
    const char16_t* text;
    const char* logLine;
  } cases[] = {
      {"version_fail", u"", u"取得ソフトの最新版をダウンロードしてください。", "version_fail: "},
      {"line_fail", u"", u"この路線は取得不可となっております。", "line_fail: "},
      {"line_blocked", u"", u"この路線は取得不可となっております。", "line_blocked: "},
      {"train_num_fail", u"x", u"このダイヤは取得不可となっております。", "train_num_fail: "},
      {"soft_line_id_not_found", u"", u"路線IDのエラー（ID: abc）", "soft_line_id_not_found: "},
      {"", u"", kGeneralErrorText, "ErrorCheck unknown: "},
      {"no_such_code", u"", kGeneralErrorText, "no_such_code: "},
      // An earlier, more telling text stays for a code without a text of its own.
      {"no_such_code", u"取得ソフトの最新版をダウンロードしてください。",
       u"取得ソフトの最新版をダウンロードしてください。", "no_such_code: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::filesystem::remove("error.log");
    tracker.session = SessionState{};
    tracker.session.lineId = "abc";
    tracker.errorText = c.earlierText;

    tracker.ErrorCheck(c.code, nullptr, tracker.session, nullptr);

    EXPECT_EQ(tracker.errorText, c.text);
    EXPECT_TRUE(tracker.session.halted);
    EXPECT_EQ(Log(), std::string("7\x8C\x8E" "9\x93\xFA 15:3.7 [ERROR] ") + c.logLine +
                         "\r\n  GAME:\r\n  > STATUS 1\r\n  > abc \r\n  > 0,0.0,0.00\r\n  > GraphLen: 0\r\n"
                         "  SNAPSHOT_WRITE_FAIL: nullptr\r\n  NMSG_REC_WRITE_FAIL: nullptr\r\n\r\n");
    EXPECT_TRUE(account.logged_in());
    EXPECT_EQ(Utf8ToWide(account.key()), u"KEY-1");
  }
}

TEST_F(TrackerTest, KeyFailInATrackerReplyLogsOut) {
  Open(Frame{});
  ASSERT_TRUE(PollWith(Frame{}));
  tracker.errorText = u"earlier";
  EXPECT_TRUE(AnswerOne("info", Refused("key_fail")));
  EXPECT_FALSE(account.logged_in());
  EXPECT_EQ(Utf8ToWide(account.key()), u"");
  EXPECT_TRUE(tracker.session.halted);
  EXPECT_EQ(tracker.errorText, u"earlier");
  EXPECT_TRUE(Log().empty()) << Log();
}

struct NewSessionReplyCase {
  const char* name;
  std::optional<nlohmann::json> reply;
  bool completed;
  const char* sessionId;
  bool halted;
  const char* logLine;   // "" when nothing is logged
  const char* recLines;  // the REC section as the log shows it; null: not looked at
};

void PrintTo(const NewSessionReplyCase& c, std::ostream* out) { *out << c.name; }

class NewSessionReplyTest : public TrackerTest, public testing::WithParamInterface<NewSessionReplyCase> {};

TEST_P(NewSessionReplyTest, NewSessionReplies) {
  const NewSessionReplyCase& c = GetParam();
  ASSERT_TRUE(PollWith(Frame{}));
  EXPECT_EQ(AnswerOne("new_session", c.reply), c.completed) << "false: another attempt";
  EXPECT_EQ(tracker.session.sessionId, c.sessionId);
  EXPECT_EQ(tracker.session.halted, c.halted);
  const std::string log = Log();
  if (*c.logLine == '\0') {
    EXPECT_TRUE(log.empty()) << log;
  } else {
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    if (c.recLines != nullptr) {
      EXPECT_NE(log.find(c.recLines), std::string::npos) << log;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachReply, NewSessionReplyTest,
    testing::Values(
        NewSessionReplyCase{"no_reply", std::nullopt, false, "", false, "", nullptr},
        NewSessionReplyCase{"ok", nlohmann::json{{"status", "ok"}, {"msg", "S9"}}, true, "S9", false, "", nullptr},
        NewSessionReplyCase{"ok_numeric_msg", nlohmann::json{{"status", "ok"}, {"msg", 9}}, true, "", true,
                            "[ERROR] ErrorCheck unknown: ", "  NMSG_REC_WRITE_FAIL: "},
        NewSessionReplyCase{"refused", nlohmann::json{{"status", "err"}, {"msg", "version_fail"}}, true, "", true,
                            "[ERROR] version_fail: ", "  REC:\r\n  > pro: true, final: true\r\n"},
        NewSessionReplyCase{"refused_no_msg", nlohmann::json{{"status", "err"}}, true, "", true,
                            "[ERROR] ErrorCheck unknown: ", "  REC:\r\n  > pro: true, final: true\r\n"},
        NewSessionReplyCase{"not_an_object", nlohmann::json::array({"ok"}), true, "", true,
                            "[ERROR] ErrorCheck unknown: ", nullptr}),
    [](const testing::TestParamInfo<NewSessionReplyCase>& info) { return std::string(info.param.name); });

struct RecordReplyCase {
  const char* name;
  const char* type;
  std::optional<nlohmann::json> reply;
  bool completed;
  bool halted;
};

void PrintTo(const RecordReplyCase& c, std::ostream* out) { *out << c.name; }

class RecordReplyTest : public TrackerTest, public testing::WithParamInterface<RecordReplyCase> {};

TEST_P(RecordReplyTest, StopAndEndReplies) {
  const RecordReplyCase& c = GetParam();
  Open(Frame{.station = 1});
  ASSERT_TRUE(PollWith(Frame{.station = std::string(c.type) == "stop" ? 2 : 1}));
  if (std::string(c.type) == "end") {
    ASSERT_TRUE(PollWith(Frame{.loaded = 0}));
  }
  EXPECT_EQ(AnswerOne(c.type, c.reply), c.completed) << "false: another attempt";
  if (std::string(c.type) == "stop") {
    EXPECT_EQ(tracker.session.halted, c.halted);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachReply, RecordReplyTest,
    testing::Values(RecordReplyCase{"stop_no_reply", "stop", std::nullopt, false, false},
                    RecordReplyCase{"stop_ok", "stop", nlohmann::json{{"status", "ok"}, {"msg", "done"}}, true, false},
                    // the stop reply must carry "msg"
                    RecordReplyCase{"stop_ok_no_msg", "stop", nlohmann::json{{"status", "ok"}}, true, true},
                    RecordReplyCase{"stop_refused", "stop", nlohmann::json{{"status", "err"}, {"msg", "line_fail"}},
                                    true, true},
                    RecordReplyCase{"end_no_reply", "end", std::nullopt, false, false},
                    RecordReplyCase{"end_ok", "end", nlohmann::json{{"status", "ok"}}, true, false}),
    [](const testing::TestParamInfo<RecordReplyCase>& info) { return std::string(info.param.name); });

class LateReplyTest;

// A reply to a message of an earlier session used to be applied to the current session.
struct LateReplyCase {
  const char* type;
  // Leaves a message of that type from an earlier session on its way and opens a session of the
  // train "2222M", which waits behind it; returns the earlier message.
  std::function<NetMsg*(LateReplyTest&)> setUp;
};

void PrintTo(const LateReplyCase& c, std::ostream* out) { *out << c.type; }

class LateReplyTest : public TrackerTest, public testing::WithParamInterface<LateReplyCase> {
 public:
  // The fixture's helpers, for the cases' set-up functions.
  bool Poll(const Frame& frame) { return PollWith(frame); }
  NetMsg* Last(const std::string& type) { return Sent(type).empty() ? nullptr : Sent(type).back(); }
  // Opens a session and lets the service name it.
  void OpenSession(const Frame& frame, const std::string& id) { Open(frame, id); }
  // The earlier message has had its answer: the new session's "new_session" goes and is named.
  void NameTheNewSession() {
    ASSERT_EQ(Sent("new_session").size(), 1u) << testing::PrintToString(SentTypes());
    ASSERT_TRUE(AnswerOne("new_session", Ok("S-new")));
  }
};

const LateReplyCase kLateReplyCases[] = {
    {"new_session",
     [](LateReplyTest& test) {
       test.Poll(Frame{.train = "1111M"});
       NetMsg* late = test.Last("new_session");
       test.Poll(Frame{.train = "2222M"});
       return late;
     }},
    {"stop",
     [](LateReplyTest& test) {
       test.OpenSession(Frame{.train = "1111M", .station = 1}, "S-old");
       test.Poll(Frame{.train = "1111M", .station = 2});
       NetMsg* late = test.Last("stop");
       test.Poll(Frame{.train = "2222M", .station = 2});
       return late;
     }},
    {"end",
     [](LateReplyTest& test) {
       test.OpenSession(Frame{.train = "1111M"}, "S-old");
       test.Poll(Frame{.loaded = 0});
       NetMsg* late = test.Last("end");
       test.Poll(Frame{.train = "2222M"});
       return late;
     }},
    {"info",
     [](LateReplyTest& test) {
       test.OpenSession(Frame{.train = "1111M"}, "S-old");
       test.Poll(Frame{.train = "1111M"});
       NetMsg* late = test.Last("info");
       test.Poll(Frame{.train = "2222M"});
       return late;
     }},
};

TEST_P(LateReplyTest, LateRefusalLeavesTheCurrentSessionRunning) {
  // A late refusal of an earlier session's message used to halt the session opened after it.
  NetMsg* late = GetParam().setUp(*this);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NE(late, nullptr) << testing::PrintToString(SentTypes());

  EXPECT_TRUE(Answer(late, Refused("line_fail"))) << "the late message still completes";
  NameTheNewSession();

  EXPECT_FALSE(tracker.session.halted);
  EXPECT_EQ(tracker.errorText, u"");
  EXPECT_EQ(tracker.session.sessionId, "S-new");
  EXPECT_TRUE(PollWith(Frame{.train = "2222M"}));
  EXPECT_NE(Log().find("[ERROR] line_fail: reply to an ended session\r\n  REC:\r\n"), std::string::npos) << Log();
}

TEST_P(LateReplyTest, LateOkLeavesTheCurrentSessionAlone) {
  // A late "ok" to an earlier "new_session" used to give the current session the old identifier.
  NetMsg* late = GetParam().setUp(*this);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NE(late, nullptr) << testing::PrintToString(SentTypes());
  EXPECT_TRUE(Answer(late, Ok("S-late")));
  EXPECT_EQ(tracker.session.sessionId, "");
  NameTheNewSession();
  EXPECT_EQ(tracker.session.sessionId, "S-new");
  EXPECT_FALSE(tracker.session.halted);
  EXPECT_TRUE(Log().empty()) << Log();
}

// The key belongs to the account: refused for an earlier session's message, it is refused for the
// current session too, which was opened under it and can send nothing more.
TEST_P(LateReplyTest, LateKeyFailLogsOutAndEndsTheSessionOfThatKey) {
  NetMsg* late = GetParam().setUp(*this);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NE(late, nullptr) << testing::PrintToString(SentTypes());
  EXPECT_TRUE(Answer(late, Refused("key_fail")));
  EXPECT_FALSE(account.logged_in());
  EXPECT_EQ(Utf8ToWide(account.key()), u"");
  EXPECT_TRUE(tracker.session.halted);
  EXPECT_EQ(tracker.session.trainNum, "2222M") << "the current session is the one that ends";
}

INSTANTIATE_TEST_SUITE_P(EachMessage, LateReplyTest, testing::ValuesIn(kLateReplyCases),
                         [](const testing::TestParamInfo<LateReplyCase>& info) { return std::string(info.param.type); });

TEST_F(TrackerTest, LateNewSessionWithoutReplyIsStillSentAgain) {
  ASSERT_TRUE(PollWith(Frame{.train = "1111M"}));
  NetMsg* old = Sent("new_session").at(0);
  ASSERT_TRUE(PollWith(Frame{.train = "2222M"}));
  EXPECT_FALSE(Answer(old, std::nullopt)) << "another attempt, as for any ordered message";
  EXPECT_EQ(tracker.session.sessionId, "");
}

TEST_F(TrackerTest, LateOkDoesNotNameTheSessionThatIsStillOpening) {
  // The first of two "new_session" replies used to open the second session under the first's name.
  ASSERT_TRUE(PollWith(Frame{.train = "1111M"}));
  ASSERT_TRUE(PollWith(Frame{.train = "2222M"}));  // another train before the service answered
  const std::vector<NetMsg*> opened = Sent("new_session");
  ASSERT_EQ(opened.size(), 2u);

  EXPECT_TRUE(Answer(opened[0], Ok("S-old")));
  EXPECT_EQ(tracker.session.sessionId, "");
  EXPECT_TRUE(PollWith(Frame{.train = "2222M", .station = 1}));
  EXPECT_TRUE(Sent("info").empty()) << testing::PrintToString(SentTypes());
  ASSERT_EQ(Sent("stop").size(), 1u) << "recorded before the name comes";

  EXPECT_TRUE(Answer(opened[1], Ok("S-new")));
  EXPECT_EQ(tracker.session.sessionId, "S-new");
  NetMsg* stop = Sent("stop")[0];
  EXPECT_EQ(PumpAndSee(stop), Turn::LetGo);
  EXPECT_EQ(stop->body->at("session"), "S-new");
}

TEST_F(TrackerTest, AcceptedStopRecordWithANumericMsgCompletes) {
  // An accepted stop record whose "msg" was not a string used to halt the session.
  Open(Frame{.station = 1});
  ASSERT_TRUE(PollWith(Frame{.station = 2}));
  EXPECT_TRUE(AnswerOne("stop", nlohmann::json{{"status", "ok"}, {"msg", 5}}));
  EXPECT_FALSE(tracker.session.halted);
  EXPECT_EQ(tracker.errorText, u"");
  EXPECT_TRUE(Log().empty()) << Log();
  EXPECT_TRUE(PollWith(Frame{.station = 2}));
}

TEST_F(TrackerTest, EmptySessionIdIsAskedForAgainAndLoggedOnce) {
  // An "ok" with an empty "msg" used to leave the session waiting for a name for ever.
  ASSERT_TRUE(PollWith(Frame{}));
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_FALSE(AnswerOne("new_session", Ok(""))) << "another attempt";
    EXPECT_EQ(retryWaits.size(), static_cast<std::size_t>(attempt + 1)) << "after the retry backoff";
  }
  EXPECT_EQ(tracker.session.sessionId, "");
  EXPECT_FALSE(tracker.session.halted);
  const std::string log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '['), 1) << log;
  EXPECT_NE(log.find("[ERROR] NewSessionCallback: empty session id\r\n  REC:\r\n"), std::string::npos) << log;

  ASSERT_TRUE(AnswerOne("new_session", Ok("S1")));
  EXPECT_EQ(tracker.session.sessionId, "S1");
}

// Two messages of key 1 on their way when the player renews the key: the first "key_fail" logs
// out; the second arrives after key 2 has been entered. It used to refuse key 2: its records were
// dropped, the key cleared, and the login left pending so that no key typed again started one.
class KeyRenewedTest : public TrackerTest {
 protected:
  // Pumps until the service holds a request and returns its message.
  NetMsg* OnTheWire() {
    for (int pass = 0; pass < kPasses; ++pass) {
      network.Pump();
      if (const std::optional<test_https::RecordedRequest> request = RequestOnTheWire()) {
        return Sent(request->Type()).at(0);
      }
    }
    ADD_FAILURE() << "nothing reached the service";
    return nullptr;
  }

  // Key 1's info and stop record both on their way; the first is answered "key_fail"; `next` is
  // entered and its login started, as the main loop does. Returns the message still on its way.
  NetMsg* RenewTheKeyDuringARun(const WideString& next = u"KEY-2") {
    Open(Frame{.train = "1111M", .station = 1}, "S-old");
    EXPECT_TRUE(PollWith(Frame{.train = "1111M", .station = 2}));
    EXPECT_EQ(Sent("info").size(), 1u);
    EXPECT_EQ(Sent("stop").size(), 1u);
    NetMsg* first = OnTheWire();
    if (first == nullptr) return nullptr;
    NetMsg* late = TypeOf(*first) == "info" ? Sent("stop").at(0) : Sent("info").at(0);
    EXPECT_TRUE(Answer(first, Refused("key_fail")));
    EXPECT_EQ(Utf8ToWide(account.key()), u"");
    EXPECT_FALSE(account.logged_in());

    account.SetKey(next);
    tracker.StartLogin();
    account.LoginStarted();
    return late;
  }
};

TEST_F(KeyRenewedTest, ALateKeyFailOfTheOldKeyLeavesTheNewKeyItsRecordsAndItsLoginAlone) {
  NetMsg* late = RenewTheKeyDuringARun();
  ASSERT_NE(late, nullptr);
  ASSERT_TRUE(PollWith(Frame{.train = "2222M", .station = 1}));  // a run under key 2, waiting for its check
  ASSERT_EQ(Sent("new_session").size(), 1u);

  EXPECT_TRUE(Answer(late, Refused("key_fail")));
  EXPECT_EQ(Utf8ToWide(account.key()), u"KEY-2") << "key 2 was not refused";
  EXPECT_TRUE(account.login_pending()) << "key 2's check is still on its way";
  EXPECT_EQ(Sent("new_session").size(), 1u) << "key 2's record was dropped";
  EXPECT_FALSE(tracker.session.halted);

  ASSERT_TRUE(AnswerOne("keycheck", nlohmann::json{{"status", "ok"}}));
  EXPECT_TRUE(account.logged_in());
  EXPECT_FALSE(account.login_pending());
  ASSERT_TRUE(AnswerOne("new_session", Ok("S-new")));
  EXPECT_EQ(tracker.session.sessionId, "S-new");
}

TEST_F(KeyRenewedTest, ARefusalOfTheKeyHeldLogsOutWholeAndItsLateCheckChangesNothing) {
  // Key 1 typed again: the late reply refuses the key held now, whose check is on its way.
  NetMsg* late = RenewTheKeyDuringARun(u"KEY-1");
  ASSERT_NE(late, nullptr);
  EXPECT_TRUE(Answer(late, Refused("key_fail")));
  EXPECT_EQ(Utf8ToWide(account.key()), u"");
  EXPECT_FALSE(account.logged_in());
  EXPECT_FALSE(account.login_pending()) << "the next key typed must start a login of its own";

  // The check of the refused key answers after it was cleared: the login stays as it is.
  ASSERT_TRUE(AnswerOne("keycheck", nlohmann::json{{"status", "ok"}}));
  EXPECT_FALSE(account.logged_in());
  EXPECT_EQ(Utf8ToWide(account.key()), u"");
}

// A run whose key was refused is over; under the next key its polls used to fail, each one showing
// "FAIL: " with no reason (and a beep).
TEST_F(KeyRenewedTest, ThePollsOfARunWhoseKeyWasRefusedDoNotFailUnderTheNextKey) {
  NetMsg* late = RenewTheKeyDuringARun();
  ASSERT_NE(late, nullptr);
  EXPECT_TRUE(Answer(late, Refused("key_fail")));
  ASSERT_TRUE(AnswerOne("keycheck", nlohmann::json{{"status", "ok"}}));
  ASSERT_TRUE(account.logged_in());
  const std::size_t sentBefore = network.inFlight.size();
  for (int station : {2, 3, 3}) {
    SCOPED_TRACE(station);
    EXPECT_TRUE(PollWith(Frame{.train = "1111M", .station = station}));
  }
  EXPECT_EQ(tracker.errorText, u"");
  EXPECT_EQ(network.inFlight.size(), sentBefore) << "nothing of the refused key's run is sent under key 2: "
                                                 << testing::PrintToString(SentTypes());
  // Its next run is a new session under key 2.
  ASSERT_TRUE(PollWith(Frame{.loaded = 0}));
  ASSERT_TRUE(PollWith(Frame{.train = "1111M", .station = 1}));
  ASSERT_EQ(Sent("new_session").size(), 1u);
  EXPECT_EQ(tracker_test::Field(Sent("new_session")[0], "key"), "KEY-2");
}
