/*
 * Tests Account's key handling and its login state machine on their own, with no network or files.
 * One test checks the starting state, one checks how a typed UTF-16 key becomes UTF-8 and gets its
 * SHA-256 tag, and a table-driven test brings each account into the same pending login and applies
 * one step per case.
 */
#include "account/account.h"

#include <gtest/gtest.h>

TEST(Account, StartsWithoutAKeyAndLoggedOut) {
  const Account account;
  EXPECT_FALSE(account.HasKey());
  EXPECT_EQ(account.key(), "");
  EXPECT_EQ(account.HeldKeyTag(), "") << "no key, no tag";
  EXPECT_FALSE(account.logged_in());
  EXPECT_FALSE(account.login_pending());
  EXPECT_EQ(account.login_failure(), LoginFailureNone);
}

TEST(Account, KeyIsTheTypedKeyAsUtf8AndItsTagTheHexSha256OfThoseBytes) {
  Account account;
  // Two ASCII characters and two CJK ones; each CJK character takes three UTF-8 bytes, so key()
  // holds 2 + 6 = 8 bytes.
  account.SetKey(u"ab日本");
  EXPECT_TRUE(account.HasKey());
  EXPECT_EQ(account.key(), "ab\xE6\x97\xA5\xE6\x9C\xAC");
  EXPECT_EQ(account.HeldKeyTag(), Account::KeyTag("ab\xE6\x97\xA5\xE6\x9C\xAC"));

  // Fixed 64-character lowercase hex digests pin KeyTag to the exact text of SHA-256 over the
  // given bytes.
  EXPECT_EQ(Account::KeyTag("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Account::KeyTag(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_NE(Account::KeyTag("K3y-1"), Account::KeyTag("K3y-2"));
}

// The login cycle, each step from a login on its way after an earlier failure of kind 2.
TEST(Account, LoginCycleStepsKeepTheKeyAndTheFailureKindAsTheLoginWindowNeedsThem) {
  // The step is a plain function pointer, which each captureless lambda converts to, so the table
  // can mix one-call and two-call steps.
  struct Case {
    const char* name;
    void (*step)(Account&);
    bool loggedIn;
    bool pending;
    const char* key;
    LoginFailureKind failure;
  } cases[] = {
      {"accepted: an earlier failure's kind stays", [](Account& a) { a.LoginAccepted(); }, true, false, "KEY-1",
       LoginFailureOther},
      {"rejected", [](Account& a) { a.LoginFailed(LoginFailureKeyRejected); }, false, false, "",
       LoginFailureKeyRejected},
      {"failed", [](Account& a) { a.LoginFailed(LoginFailureOther); }, false, false, "", LoginFailureOther},
      {"refused in a reply to a record", [](Account& a) { a.KeyRefused(); }, false, false, "", LoginFailureOther},
      {"refused once logged in", [](Account& a) { a.LoginAccepted(); a.KeyRefused(); }, false, false, "",
       LoginFailureOther},
      {"another key typed keeps the state", [](Account& a) { a.SetKey(u"KEY-2"); }, false, true, "KEY-2",
       LoginFailureOther},
      // 取得キーを変更…: the login window comes back as at a first start, without the old failure.
      {"logged out by the player", [](Account& a) { a.LogOut(); }, false, false, "", LoginFailureNone},
      {"logged out once logged in", [](Account& a) { a.LoginAccepted(); a.LogOut(); }, false, false, "",
       LoginFailureNone},
      {"logged out, then a key typed starts a login of its own",
       [](Account& a) {
         // After LogOut a typed key is kept, but pending stays false: SetKey on its own never
         // starts a login. In the "another key typed" case pending stays true only because
         // LoginStarted ran earlier.
         a.LogOut();
         a.SetKey(u"KEY-2");
       },
       false, false, "KEY-2", LoginFailureNone},
  };
  // A fresh Account per case keeps one step's effects out of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Account account;
    // The failure is recorded before the key is set and the login started, so each case shows what
    // its step does to a failure kind older than the login in flight.
    account.LoginFailed(LoginFailureOther);
    account.SetKey(u"KEY-1");
    account.LoginStarted();
    ASSERT_TRUE(account.login_pending());
    ASSERT_FALSE(account.logged_in());

    c.step(account);

    EXPECT_EQ(account.logged_in(), c.loggedIn);
    EXPECT_EQ(account.login_pending(), c.pending);
    EXPECT_EQ(account.key(), c.key);
    // HasKey must agree with key() being non-empty after every step.
    EXPECT_EQ(account.HasKey(), *c.key != '\0');
    EXPECT_EQ(account.login_failure(), c.failure);
  }
}
