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
    EXPECT_TRUE(app.logged_in);
    EXPECT_EQ(app.key.Get(), u"KEY-1");
  }
}

TEST_F(TrackerTest, KeyFailInATrackerReplyLogsOut) {
  Open(Frame{});
  ASSERT_TRUE(PollWith(Frame{}));
  tracker.errorText = u"earlier";
  EXPECT_TRUE(AnswerOne("info", Refused("key_fail")));
  EXPECT_FALSE(app.logged_in);
  EXPECT_EQ(app.key.Get(), u"");
  EXPECT_TRUE(tracker.session.halted);
  EXPECT_EQ(tracker.errorText, u"earlier");
  EXPECT_TRUE(Log().empty()) << Log();
}

TEST_F(TrackerTest, NewSessionReplies) {
  struct Case {
    const char* name;
    std::optional<nlohmann::json> reply;
    bool completed;
    const char* sessionId;
    bool halted;
    const char* logLine;  // "" when nothing is logged
    const char* recLines;  // the REC section as the log shows it; null: not looked at
  } cases[] = {
      {"no reply", std::nullopt, false, "", false, "", nullptr},
      {"ok", nlohmann::json{{"status", "ok"}, {"msg", "S9"}}, true, "S9", false, "", nullptr},
      {"ok, numeric msg", nlohmann::json{{"status", "ok"}, {"msg", 9}}, true, "", true,
       "[ERROR] ErrorCheck unknown: ", "  NMSG_REC_WRITE_FAIL: "},
      {"refused", nlohmann::json{{"status", "err"}, {"msg", "version_fail"}}, true, "", true,
       "[ERROR] version_fail: ", "  REC:\r\n  > pro: true, final: true\r\n"},
      {"refused, no msg", nlohmann::json{{"status", "err"}}, true, "", true, "[ERROR] ErrorCheck unknown: ",
       "  REC:\r\n  > pro: true, final: true\r\n"},
      {"not an object", nlohmann::json::array({"ok"}), true, "", true, "[ERROR] ErrorCheck unknown: ", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(PollWith(Frame{.train = c.name}));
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
    std::filesystem::remove("error.log");
  }
}

TEST_F(TrackerTest, StopAndEndReplies) {
  struct Case {
    const char* type;
    std::optional<nlohmann::json> reply;
    bool completed;
    bool halted;
  } cases[] = {
      {"stop", std::nullopt, false, false},
      {"stop", nlohmann::json{{"status", "ok"}, {"msg", "done"}}, true, false},
      {"stop", nlohmann::json{{"status", "ok"}}, true, true},  // the stop reply must carry "msg"
      {"stop", nlohmann::json{{"status", "err"}, {"msg", "line_fail"}}, true, true},
      {"end", std::nullopt, false, false},
      {"end", nlohmann::json{{"status", "ok"}}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << (c.reply ? c.reply->dump() : "no reply"));
    tracker.session = SessionState{};
    tracker.previous = GameSnapshot{};
    Open(Frame{.station = 1});
    ASSERT_TRUE(PollWith(Frame{.station = std::string(c.type) == "stop" ? 2 : 1}));
    if (std::string(c.type) == "end") {
      ASSERT_TRUE(PollWith(Frame{.loaded = 0}));
    }
    for (NetMsg* info : Sent("info")) Answer(info, Ok("ok"));
    EXPECT_EQ(AnswerOne(c.type, c.reply), c.completed) << "false: another attempt";
    if (std::string(c.type) == "stop") {
      EXPECT_EQ(tracker.session.halted, c.halted);
    }
  }
}

TEST_F(TrackerTest, InfoRepliesAdaptTheInterval) {
  struct Case {
    std::int32_t before;
    std::optional<nlohmann::json> reply;
    std::int32_t after;
    bool halted;
  } cases[] = {
      {3, nlohmann::json{{"status", "ok"}, {"msg", "x"}}, 2, false},
      {1, nlohmann::json{{"status", "ok"}, {"msg", "x"}}, 1, false},
      {1, nlohmann::json{{"status", "err"}, {"msg", "x"}}, 2, true},
      {4, nlohmann::json{{"status", "ok"}}, 5, true},  // no "msg": a failure even when "ok"
      {2, std::nullopt, 2, false},                     // lost: not sent again, period unchanged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " " << (c.reply ? c.reply->dump() : "no reply"));
    tracker.session = SessionState{};
    tracker.previous = GameSnapshot{};
    tracker.infoCountdown = 0;
    Open(Frame{});
    ASSERT_TRUE(PollWith(Frame{}));
    tracker.infoInterval = c.before;
    EXPECT_TRUE(tracker.infoInFlight);
    EXPECT_TRUE(AnswerOne("info", c.reply)) << "an info message is never sent again";
    EXPECT_FALSE(tracker.infoInFlight);
    EXPECT_EQ(tracker.infoInterval, c.after);
    EXPECT_EQ(tracker.session.halted, c.halted);
  }
}

class LateReplyTest;

// A reply to a message of an earlier session used to be applied to the current session.
struct LateReplyCase {
  const char* type;
  // Leaves a message of that type from an earlier session unanswered and opens the session "S-new".
  std::function<void(LateReplyTest&)> setUp;
};

void PrintTo(const LateReplyCase& c, std::ostream* out) { *out << c.type; }

class LateReplyTest : public TrackerTest, public testing::WithParamInterface<LateReplyCase> {
 public:
  // The fixture's helpers, for the cases' set-up functions.
  bool Poll(const Frame& frame) { return PollWith(frame); }
  // Opens a session and lets the service name it, leaving earlier messages unanswered.
  void OpenSession(const Frame& frame, const std::string& id) {
    ASSERT_TRUE(PollWith(frame));
    ASSERT_FALSE(Sent("new_session").empty());
    ASSERT_TRUE(Answer(Sent("new_session").back(), Ok(id)));
  }
};

const LateReplyCase kLateReplyCases[] = {
    {"new_session",
     [](LateReplyTest& test) {
       test.Poll(Frame{.train = "1111M"});
       test.OpenSession(Frame{.train = "2222M"}, "S-new");
     }},
    {"stop",
     [](LateReplyTest& test) {
       test.OpenSession(Frame{.train = "1111M", .station = 1}, "S-old");
       test.Poll(Frame{.train = "1111M", .station = 2});
       test.OpenSession(Frame{.train = "2222M", .station = 2}, "S-new");
     }},
    {"end",
     [](LateReplyTest& test) {
       test.OpenSession(Frame{.train = "1111M"}, "S-old");
       test.Poll(Frame{.loaded = 0});
       test.OpenSession(Frame{.train = "2222M"}, "S-new");
     }},
    {"info",
     [](LateReplyTest& test) {
       test.OpenSession(Frame{.train = "1111M"}, "S-old");
       test.Poll(Frame{.train = "1111M"});
       test.OpenSession(Frame{.train = "2222M"}, "S-new");
     }},
};

TEST_P(LateReplyTest, LateRefusalLeavesTheCurrentSessionRunning) {
  // A late refusal of an earlier session's message used to halt the session opened after it.
  GetParam().setUp(*this);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(Sent(GetParam().type).size(), 1u) << testing::PrintToString(SentTypes());

  EXPECT_TRUE(AnswerOne(GetParam().type, Refused("line_fail"))) << "the late message still completes";

  EXPECT_FALSE(tracker.session.halted);
  EXPECT_EQ(tracker.errorText, u"");
  EXPECT_EQ(tracker.session.sessionId, "S-new");
  EXPECT_TRUE(PollWith(Frame{.train = "2222M"}));
  EXPECT_NE(Log().find("[ERROR] line_fail: reply to an ended session\r\n  REC:\r\n"), std::string::npos) << Log();
}

TEST_P(LateReplyTest, LateOkLeavesTheCurrentSessionAlone) {
  // A late "ok" to an earlier "new_session" used to give the current session the old identifier.
  GetParam().setUp(*this);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(AnswerOne(GetParam().type, Ok("S-late")));
  EXPECT_EQ(tracker.session.sessionId, "S-new");
  EXPECT_FALSE(tracker.session.halted);
  EXPECT_TRUE(Log().empty()) << Log();
}

// The key belongs to the account: refused for an earlier session's message, it is refused for the
// current session too, which was opened under it and can send nothing more.
TEST_P(LateReplyTest, LateKeyFailLogsOutAndEndsTheSessionOfThatKey) {
  GetParam().setUp(*this);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(AnswerOne(GetParam().type, Refused("key_fail")));
  EXPECT_FALSE(app.logged_in);
  EXPECT_EQ(app.key.Get(), u"");
  EXPECT_TRUE(tracker.session.halted);
  EXPECT_EQ(tracker.session.sessionId, "S-new");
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
  ASSERT_TRUE(stop->onTurn);
  EXPECT_EQ(stop->onTurn(*stop), TurnDecision::Send);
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
    NetMsg* message = Sent("new_session").at(0);
    ASSERT_TRUE(TakeBack(message));
    std::lock_guard guard(message->lock);
    message->done = true;
    message->reply = std::make_unique<nlohmann::json>(Ok(""));
    message->replied = true;
    message->callback(message, &app);
    EXPECT_FALSE(message->done) << "another attempt";
    EXPECT_TRUE(message->lastAttemptFailed) << "after the retry backoff";
    network.inFlight.push_back(message);  // handed back, as Pump does
  }
  EXPECT_EQ(tracker.session.sessionId, "");
  EXPECT_FALSE(tracker.session.halted);
  const std::string log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '['), 1) << log;
  EXPECT_NE(log.find("[ERROR] NewSessionCallback: empty session id\r\n  REC:\r\n"), std::string::npos) << log;

  ASSERT_TRUE(AnswerOne("new_session", Ok("S1")));
  EXPECT_EQ(tracker.session.sessionId, "S1");
}
