/*
 * Drives LoginCallback directly with a hand-built NetMsg, a DataHandler and an Account, with no
 * network. Each case fills in the reply a server would have sent. It then checks the account's
 * state, the status line, whether the message is to be sent again, and the exact bytes written to
 * error.log. The log hooks fix the local time, so the head of each log line is known in advance.
 */
#include "account/login.h"

#include <gtest/gtest.h>

#include <optional>

#include "account/account.h"
#include "core/data_handler.h"
#include "core/log.h"
#include "tests/support/temp_folder.h"

namespace {

class LoginCallbackTest : public testing::Test {
 protected:
  // The fixed time is what the expected head below is built from; the second hook swallows
  // whatever it is handed.
  LoginCallbackTest() : logPlatform({[] { return LocalTime{7, 9, 15, 3, 7}; }, [](const std::string&) {}}) {}

  std::string Log() const { return folder.ReadFile("error.log"); }

  ScopedWorkingFolder folder;
  ScopedLogHooks logPlatform;
};

}  // namespace

TEST_F(LoginCallbackTest, RepliesToTheKeycheck) {
  // The literal is split so the hex escape ends before the digit that follows; written as one
  // literal, "\x8E9" would be read as a single escape.
  const std::string head = "7\x8C\x8E" "9\x93\xFA 15:3.7 [ERROR] ";
  struct Case {
    const char* name;
    std::optional<nlohmann::json> reply;
    bool done;          // false: sent again at once
    bool loggedIn;
    bool pending;
    std::int32_t failure;  // starts at 2 to show that success leaves it alone
    const char16_t* key;
    std::int32_t statusKind;
    const char16_t* statusText;
    std::string log;
  } cases[] = {
      {"ok", nlohmann::json{{"status", "ok"}}, true, true, false, 2, u"KEY-1", Neutral, u"ログイン完了", ""},
      {"err", nlohmann::json{{"status", "err"}, {"msg", "x"}}, true, false, false, 1, u"", Neutral, u"before", ""},
      {"other text", nlohmann::json{{"status", "maintenance"}}, true, false, false, 2, u"", Neutral, u"before", ""},
      {"number", nlohmann::json{{"status", 1}}, true, false, false, 2, u"", Neutral, u"before", ""},
      {"no status", nlohmann::json{{"msg", "x"}}, true, false, false, 2, u"", Neutral, u"before",
       head + "LoginCallback APP_FAIL\r\n  REC:\r\n  > pro: true, final: true\r\n  > que: -1\r\n  > | msg: x\r\n\r\n"},
      {"no reply", std::nullopt, false, false, true, 2, u"KEY-1", Failure, u"接続していません！再接続中・・・", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is removed per case, so Log() compares only what this case wrote.
    std::filesystem::remove("error.log");
    DataHandler app;
    Account account;
    account.LoginFailed(LoginFailureOther);
    account.SetKey(u"KEY-1");
    account.LoginStarted();
    app.statusLine.Set(Neutral, u"before");
    // The callback captures account by reference and forwards to LoginCallback, the path a real
    // reply takes back to the login code.
    NetMsg message({{"key", "KEY-1"}, {"type", "keycheck"}},
                   [&account](NetMsg* answered, DataHandler* data) { LoginCallback(answered, data, &account); });
    // done starts true, so a case that expects false shows that the callback asked for the message
    // to be sent again.
    message.done = true;
    // With no reply, reply stays null and replied false, the state of an unanswered message; that
    // case expects the key kept and the login still pending.
    if (c.reply) {
      message.reply = std::make_unique<nlohmann::json>(*c.reply);
      message.replied = true;
    }

    message.callback(&message, &app);

    EXPECT_EQ(message.done, c.done);
    EXPECT_EQ(account.logged_in(), c.loggedIn);
    EXPECT_EQ(account.login_pending(), c.pending);
    EXPECT_EQ(account.login_failure(), c.failure);
    EXPECT_EQ(Utf8ToWide(account.key()), c.key);
    EXPECT_EQ(app.statusLine.status_kind, c.statusKind);
    EXPECT_EQ(app.statusLine.status_text.Get(), c.statusText);
    EXPECT_EQ(Log(), c.log);
  }
}

TEST_F(LoginCallbackTest, ReplyThatIsNotAnObjectIsAFailure) {
  DataHandler app;
  Account account;
  account.SetKey(u"KEY-1");
  account.LoginStarted();
  NetMsg message({}, nullptr);
  message.done = true;
  // An array whose only element is "ok" must not pass as success, because the status is only taken
  // from an object; find is used because only the start of the log entry is fixed here.
  message.reply = std::make_unique<nlohmann::json>(nlohmann::json::array({"ok"}));
  message.replied = true;
  LoginCallback(&message, &app, &account);
  EXPECT_EQ(account.login_failure(), LoginFailureOther);
  EXPECT_EQ(account.key(), "");
  EXPECT_FALSE(account.login_pending());
  EXPECT_NE(Log().find("[ERROR] LoginCallback APP_FAIL\r\n"), std::string::npos) << Log();
}
