/*
 * Turns the reply to "keycheck" into the account's login state, the status line and an outcome for
 * the caller. CheckKeyAccepted returns only for an accepted key and otherwise throws a
 * LoginException. LoginCallback catches it, records the failure kind on the account and maps it to
 * the outcome. Any other std::exception counts as a plain failure. A missing reply instead marks
 * the message not done, so it goes out again.
 */
#include "account/login.h"

#include <exception>

#include "account/account.h"
#include "core/data_handler.h"
#include "core/log.h"
#include "wire/keycheck.h"

namespace {

// Returns when the service accepted the key; raises LoginException otherwise.
void CheckKeyAccepted(const NetMsg& message) {
  switch (ReadKeycheckAnswer(message.usableReply())) {
    case KeycheckAnswer::Accepted:
      return;
    case KeycheckAnswer::KeyRejected:
      throw LoginException::KeyRejected;
    case KeycheckAnswer::NoStatus:
      // Of the failing answers, only a reply without a status is logged with the message dump.
      WriteLog(LogError, std::string("LoginCallback APP_FAIL"), DumpRec, &message);
      break;
    case KeycheckAnswer::NoReply:  // not asked here: LoginCallback has tried again
    case KeycheckAnswer::Failed:
      break;
  }
  // Every answer that is neither accepted nor rejected ends here as Failure.
  throw LoginException::Failure;
}

LoginFailureKind FailureKindOf(LoginException failure) {
  // Only a rejection keeps its own kind; this path never yields LoginFailureNoKey.
  return failure == LoginException::KeyRejected ? LoginFailureKeyRejected : LoginFailureOther;
}

}  // namespace

KeycheckOutcome LoginCallback(NetMsg* message, DataHandler* app, Account* account) {
  if (!message->replied || message->reply == nullptr) {
    app->statusLine.Set(Failure, u"接続していません！再接続中・・・");
    message->done = false;  // retried at once, without limit, until the service answers
    return KeycheckOutcome::NoReply;
  }
  try {
    CheckKeyAccepted(*message);
    account->LoginAccepted();
    app->statusLine.Set(Neutral, u"ログイン完了");
    return KeycheckOutcome::Accepted;
  } catch (LoginException failure) {
    account->LoginFailed(FailureKindOf(failure));
    // The outcome is read from the same exception that chose the failure kind.
    return failure == LoginException::KeyRejected ? KeycheckOutcome::KeyRejected : KeycheckOutcome::Failed;
  } catch (const std::exception&) {
    account->LoginFailed(LoginFailureOther);
    return KeycheckOutcome::Failed;
  }
}
