// What the service's replies do to the tracker: error codes, each callback's reading of the reply,
// and replies that arrive after their session has been replaced.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>

#include "tests/tracking/tracker_fixture.h"
#include "tracking/error_check.h"

using tracker_test::Frame;
using tracker_test::TrackerTest;

// A refusal's code as the user reads it, the halt and the log entry, when the service refuses a
// session; the text of an earlier refusal, of another run, stays when the code has none of its own.
struct RefusalCase {
  const char* code;
  const char* earlierCode;  // refused in a run before; null: none
  const char16_t* text;
  const char* logLine;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << "'" << c.code << "' after '" << (c.earlierCode ? c.earlierCode : "") << "'"; }

class RefusalTest : public TrackerTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, SetsTheCodesTextHaltsAndLogs) {
  const RefusalCase& c = GetParam();
  if (c.earlierCode != nullptr) {
    ASSERT_TRUE(PollWith(Frame{.train = "1111M"}));
    ASSERT_TRUE(AnswerOne(RecordKind::NewSession, Refused(c.earlierCode)));
    std::filesystem::remove("error.log");
  }
  ASSERT_TRUE(PollWith(Frame{}));
  ASSERT_TRUE(AnswerOne(RecordKind::NewSession, Refused(c.code)));

  EXPECT_EQ(tracker.ErrorText(), c.text);
  EXPECT_TRUE(tracker.Halted());
  EXPECT_FALSE(PollWith(Frame{}));
  const std::string log = Log();
  EXPECT_EQ(log.find("[ERROR] "), log.find(std::string("[ERROR] ") + c.logLine + "\r\n  GAME:\r\n  > STATUS 3\r\n"))
      << log;
  EXPECT_NE(log.find("  SNAPSHOT_WRITE_FAIL: nullptr\r\n  REC:\r\n"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '['), 1) << "one entry: " << log;
  EXPECT_TRUE(account.logged_in());
  EXPECT_EQ(Utf8ToWide(account.key()), u"KEY-1");
}

INSTANTIATE_TEST_SUITE_P(
    EachCode, RefusalTest,
    testing::Values(RefusalCase{"version_fail", nullptr, u"取得ソフトの最新版をダウンロードしてください。", "version_fail: "},
                    RefusalCase{"line_fail", nullptr, u"この路線は取得不可となっております。", "line_fail: "},
                    RefusalCase{"line_blocked", nullptr, u"この路線は取得不可となっております。", "line_blocked: "},
                    RefusalCase{"train_num_fail", "line_fail", u"このダイヤは取得不可となっております。", "train_num_fail: "},
                    RefusalCase{"soft_line_id_not_found", nullptr, u"路線IDのエラー（ID: chuo）",
                                "soft_line_id_not_found: "},
                    RefusalCase{"", nullptr, kGeneralErrorText, "ErrorCheck unknown: "},
                    RefusalCase{"no_such_code", nullptr, kGeneralErrorText, "no_such_code: "},
                    // An earlier, more telling text stays for a code without a text of its own.
                    RefusalCase{"no_such_code", "version_fail", u"取得ソフトの最新版をダウンロードしてください。",
                                "no_such_code: "}));

TEST_F(TrackerTest, KeyFailInATrackerReplyLogsOut) {
  // An earlier run's refusal left its text.
  ASSERT_TRUE(PollWith(Frame{.train = "1111M"}));
  ASSERT_TRUE(AnswerOne(RecordKind::NewSession, Refused("version_fail")));
  std::filesystem::remove("error.log");
  Open(Frame{});
  ASSERT_TRUE(PollWith(Frame{}));
  EXPECT_TRUE(AnswerOne(RecordKind::Info, Refused("key_fail")));
  EXPECT_FALSE(account.logged_in());
  EXPECT_EQ(Utf8ToWide(account.key()), u"");
  EXPECT_TRUE(tracker.Halted());
  EXPECT_EQ(tracker.ErrorText(), u"取得ソフトの最新版をダウンロードしてください。") << "no text of its own";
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
  EXPECT_EQ(AnswerOne(RecordKind::NewSession, c.reply), c.completed) << "false: another attempt";
  EXPECT_EQ(tracker.SessionName(), c.sessionId);
  EXPECT_EQ(tracker.Halted(), c.halted);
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
  RecordKind kind;
  std::optional<nlohmann::json> reply;
  bool completed;
  bool halted;
};

void PrintTo(const RecordReplyCase& c, std::ostream* out) { *out << c.name; }

class RecordReplyTest : public TrackerTest, public testing::WithParamInterface<RecordReplyCase> {};

TEST_P(RecordReplyTest, StopAndEndReplies) {
  const RecordReplyCase& c = GetParam();
  Open(Frame{.station = 1});
  ASSERT_TRUE(PollWith(Frame{.station = c.kind == RecordKind::Stop ? 2 : 1}));
  if (c.kind == RecordKind::End) {
    ASSERT_TRUE(PollWith(Frame{.loaded = 0}));
  }
  EXPECT_EQ(AnswerOne(c.kind, c.reply), c.completed) << "false: another attempt";
  if (c.kind == RecordKind::Stop) {
    EXPECT_EQ(tracker.Halted(), c.halted);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachReply, RecordReplyTest,
    testing::Values(RecordReplyCase{"stop_no_reply", RecordKind::Stop, std::nullopt, false, false},
                    RecordReplyCase{"stop_ok", RecordKind::Stop, nlohmann::json{{"status", "ok"}, {"msg", "done"}}, true, false},
                    // the stop reply must carry "msg"
                    RecordReplyCase{"stop_ok_no_msg", RecordKind::Stop, nlohmann::json{{"status", "ok"}}, true, true},
                    RecordReplyCase{"stop_refused", RecordKind::Stop, nlohmann::json{{"status", "err"}, {"msg", "line_fail"}},
                                    true, true},
                    RecordReplyCase{"end_no_reply", RecordKind::End, std::nullopt, false, false},
                    RecordReplyCase{"end_ok", RecordKind::End, nlohmann::json{{"status", "ok"}}, true, false}),
    [](const testing::TestParamInfo<RecordReplyCase>& info) { return std::string(info.param.name); });

class LateReplyTest;

// A reply to a message of an earlier session used to be applied to the current session.
struct LateReplyCase {
  RecordKind kind;
  // Leaves a message of that type from an earlier session on its way and opens a session of the
  // train "2222M", which waits behind it; returns the earlier message.
  std::function<NetMsg*(LateReplyTest&)> setUp;
};

void PrintTo(const LateReplyCase& c, std::ostream* out) { *out << KindName(c.kind); }

class LateReplyTest : public TrackerTest, public testing::WithParamInterface<LateReplyCase> {
 public:
  // The fixture's helpers, for the cases' set-up functions.
  bool Poll(const Frame& frame) { return PollWith(frame); }
  NetMsg* Last(RecordKind kind) { return Sent(kind).empty() ? nullptr : Sent(kind).back(); }
  // Opens a session and lets the service name it.
  void OpenSession(const Frame& frame, const std::string& id) { Open(frame, id); }
  // The earlier message has had its answer: the new session's "new_session" goes and is named.
  void NameTheNewSession() {
    ASSERT_EQ(Sent(RecordKind::NewSession).size(), 1u) << testing::PrintToString(SentKinds());
    ASSERT_TRUE(AnswerOne(RecordKind::NewSession, Ok("S-new")));
  }
};

const LateReplyCase kLateReplyCases[] = {
    {RecordKind::NewSession,
     [](LateReplyTest& test) {
       test.Poll(Frame{.train = "1111M"});
       NetMsg* late = test.Last(RecordKind::NewSession);
       test.Poll(Frame{.train = "2222M"});
       return late;
     }},
    {RecordKind::Stop,
     [](LateReplyTest& test) {
       test.OpenSession(Frame{.train = "1111M", .station = 1}, "S-old");
       test.Poll(Frame{.train = "1111M", .station = 2});
       NetMsg* late = test.Last(RecordKind::Stop);
       test.Poll(Frame{.train = "2222M", .station = 2});
       return late;
     }},
    {RecordKind::End,
     [](LateReplyTest& test) {
       test.OpenSession(Frame{.train = "1111M"}, "S-old");
       test.Poll(Frame{.loaded = 0});
       NetMsg* late = test.Last(RecordKind::End);
       test.Poll(Frame{.train = "2222M"});
       return late;
     }},
    {RecordKind::Info,
     [](LateReplyTest& test) {
       test.OpenSession(Frame{.train = "1111M"}, "S-old");
       test.Poll(Frame{.train = "1111M"});
       NetMsg* late = test.Last(RecordKind::Info);
       test.Poll(Frame{.train = "2222M"});
       return late;
     }},
};

TEST_P(LateReplyTest, LateRefusalLeavesTheCurrentSessionRunning) {
  // A late refusal of an earlier session's message used to halt the session opened after it.
  NetMsg* late = GetParam().setUp(*this);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NE(late, nullptr) << testing::PrintToString(SentKinds());

  EXPECT_TRUE(Answer(late, Refused("line_fail"))) << "the late message still completes";
  NameTheNewSession();

  EXPECT_FALSE(tracker.Halted());
  EXPECT_EQ(tracker.ErrorText(), u"");
  EXPECT_EQ(tracker.SessionName(), "S-new");
  EXPECT_TRUE(PollWith(Frame{.train = "2222M"}));
  EXPECT_NE(Log().find("[ERROR] line_fail: reply to an ended session\r\n  REC:\r\n"), std::string::npos) << Log();
}

TEST_P(LateReplyTest, LateOkLeavesTheCurrentSessionAlone) {
  // A late "ok" to an earlier "new_session" used to give the current session the old identifier.
  NetMsg* late = GetParam().setUp(*this);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NE(late, nullptr) << testing::PrintToString(SentKinds());
  EXPECT_TRUE(Answer(late, Ok("S-late")));
  EXPECT_EQ(tracker.SessionName(), "");
  NameTheNewSession();
  EXPECT_EQ(tracker.SessionName(), "S-new");
  EXPECT_FALSE(tracker.Halted());
  EXPECT_TRUE(Log().empty()) << Log();
}

// The key belongs to the account: refused for an earlier session's message, it is refused for the
// current session too, which was opened under it and can send nothing more.
TEST_P(LateReplyTest, LateKeyFailLogsOutAndEndsTheSessionOfThatKey) {
  NetMsg* late = GetParam().setUp(*this);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NE(late, nullptr) << testing::PrintToString(SentKinds());
  EXPECT_TRUE(Answer(late, Refused("key_fail")));
  EXPECT_FALSE(account.logged_in());
  EXPECT_EQ(Utf8ToWide(account.key()), u"");
  EXPECT_TRUE(tracker.Halted());
  EXPECT_EQ(tracker.StatusText(), u"運転中 (中央線快速電車, 2222M)") << "the current session is the one that ends";
}

INSTANTIATE_TEST_SUITE_P(EachMessage, LateReplyTest, testing::ValuesIn(kLateReplyCases),
                         [](const testing::TestParamInfo<LateReplyCase>& info) { return std::string(KindName(info.param.kind)); });

TEST_F(TrackerTest, LateNewSessionWithoutReplyIsStillSentAgain) {
  ASSERT_TRUE(PollWith(Frame{.train = "1111M"}));
  NetMsg* old = Sent(RecordKind::NewSession).at(0);
  ASSERT_TRUE(PollWith(Frame{.train = "2222M"}));
  EXPECT_FALSE(Answer(old, std::nullopt)) << "another attempt, as for any ordered message";
  EXPECT_EQ(tracker.SessionName(), "");
}

TEST_F(TrackerTest, LateOkDoesNotNameTheSessionThatIsStillOpening) {
  // The first of two "new_session" replies used to open the second session under the first's name.
  ASSERT_TRUE(PollWith(Frame{.train = "1111M"}));
  ASSERT_TRUE(PollWith(Frame{.train = "2222M"}));  // another train before the service answered
  const std::vector<NetMsg*> opened = Sent(RecordKind::NewSession);
  ASSERT_EQ(opened.size(), 2u);

  EXPECT_TRUE(Answer(opened[0], Ok("S-old")));
  EXPECT_EQ(tracker.SessionName(), "");
  EXPECT_TRUE(PollWith(Frame{.train = "2222M", .station = 1}));
  EXPECT_TRUE(Sent(RecordKind::Info).empty()) << testing::PrintToString(SentKinds());
  ASSERT_EQ(Sent(RecordKind::Stop).size(), 1u) << "recorded before the name comes";

  EXPECT_TRUE(Answer(opened[1], Ok("S-new")));
  EXPECT_EQ(tracker.SessionName(), "S-new");
  NetMsg* stop = Sent(RecordKind::Stop)[0];
  EXPECT_EQ(PumpAndSee(stop), Turn::LetGo);
  EXPECT_EQ(stop->body->at("session"), "S-new");
}

TEST_F(TrackerTest, AcceptedStopRecordWithANumericMsgCompletes) {
  // An accepted stop record whose "msg" was not a string used to halt the session.
  Open(Frame{.station = 1});
  ASSERT_TRUE(PollWith(Frame{.station = 2}));
  EXPECT_TRUE(AnswerOne(RecordKind::Stop, nlohmann::json{{"status", "ok"}, {"msg", 5}}));
  EXPECT_FALSE(tracker.Halted());
  EXPECT_EQ(tracker.ErrorText(), u"");
  EXPECT_TRUE(Log().empty()) << Log();
  EXPECT_TRUE(PollWith(Frame{.station = 2}));
}

TEST_F(TrackerTest, EmptySessionIdIsAskedForAgainAndLoggedOnce) {
  // An "ok" with an empty "msg" used to leave the session waiting for a name for ever.
  ASSERT_TRUE(PollWith(Frame{}));
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_FALSE(AnswerOne(RecordKind::NewSession, Ok(""))) << "another attempt";
    EXPECT_EQ(retryWaits.size(), static_cast<std::size_t>(attempt + 1)) << "after the retry backoff";
  }
  EXPECT_EQ(tracker.SessionName(), "");
  EXPECT_FALSE(tracker.Halted());
  const std::string log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '['), 1) << log;
  EXPECT_NE(log.find("[ERROR] NewSessionCallback: empty session id\r\n  REC:\r\n"), std::string::npos) << log;

  ASSERT_TRUE(AnswerOne(RecordKind::NewSession, Ok("S1")));
  EXPECT_EQ(tracker.SessionName(), "S1");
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
        return Sent(KindNamed(request->Type()).value()).at(0);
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
    EXPECT_EQ(Sent(RecordKind::Info).size(), 1u);
    EXPECT_EQ(Sent(RecordKind::Stop).size(), 1u);
    NetMsg* first = OnTheWire();
    if (first == nullptr) return nullptr;
    NetMsg* late = KindOf(first->params, first->body.get()) == RecordKind::Info ? Sent(RecordKind::Stop).at(0)
                                                                              : Sent(RecordKind::Info).at(0);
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
  ASSERT_EQ(Sent(RecordKind::NewSession).size(), 1u);

  EXPECT_TRUE(Answer(late, Refused("key_fail")));
  EXPECT_EQ(Utf8ToWide(account.key()), u"KEY-2") << "key 2 was not refused";
  EXPECT_TRUE(account.login_pending()) << "key 2's check is still on its way";
  EXPECT_EQ(Sent(RecordKind::NewSession).size(), 1u) << "key 2's record was dropped";
  EXPECT_FALSE(tracker.Halted());

  ASSERT_TRUE(AnswerOne(RecordKind::Keycheck, nlohmann::json{{"status", "ok"}}));
  EXPECT_TRUE(account.logged_in());
  EXPECT_FALSE(account.login_pending());
  ASSERT_TRUE(AnswerOne(RecordKind::NewSession, Ok("S-new")));
  EXPECT_EQ(tracker.SessionName(), "S-new");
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
  ASSERT_TRUE(AnswerOne(RecordKind::Keycheck, nlohmann::json{{"status", "ok"}}));
  EXPECT_FALSE(account.logged_in());
  EXPECT_EQ(Utf8ToWide(account.key()), u"");
}

// A run whose key was refused is over; under the next key its polls used to fail, each one showing
// "FAIL: " with no reason (and a beep).
TEST_F(KeyRenewedTest, ThePollsOfARunWhoseKeyWasRefusedDoNotFailUnderTheNextKey) {
  NetMsg* late = RenewTheKeyDuringARun();
  ASSERT_NE(late, nullptr);
  EXPECT_TRUE(Answer(late, Refused("key_fail")));
  ASSERT_TRUE(AnswerOne(RecordKind::Keycheck, nlohmann::json{{"status", "ok"}}));
  ASSERT_TRUE(account.logged_in());
  const std::size_t sentBefore = SentKinds().size();
  for (int station : {2, 3, 3}) {
    SCOPED_TRACE(station);
    EXPECT_TRUE(PollWith(Frame{.train = "1111M", .station = station}));
  }
  EXPECT_EQ(tracker.ErrorText(), u"");
  EXPECT_EQ(SentKinds().size(), sentBefore) << "nothing of the refused key's run is sent under key 2: "
                                                 << testing::PrintToString(SentKinds());
  // Its next run is a new session under key 2.
  ASSERT_TRUE(PollWith(Frame{.loaded = 0}));
  ASSERT_TRUE(PollWith(Frame{.train = "1111M", .station = 1}));
  ASSERT_EQ(Sent(RecordKind::NewSession).size(), 1u);
  EXPECT_EQ(tracker_test::Field(Sent(RecordKind::NewSession)[0], "key"), "KEY-2");
}
