#include "account/login.h"

#include <exception>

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
      WriteLog(LogError, std::string("LoginCallback APP_FAIL"), DumpRec, &message);
      break;
    case KeycheckAnswer::NoReply:  // not asked here: LoginCallback has tried again
    case KeycheckAnswer::Failed:
      break;
  }
  throw LoginException::Failure;
}

void LoginFailed(DataHandler* app, LoginException failure) {
  app->login_failure = failure == LoginException::KeyRejected ? LoginFailureKeyRejected : LoginFailureOther;
  app->key.Clear();
  app->logged_in = false;
  app->login_pending = false;
}

}  // namespace

KeycheckOutcome LoginCallback(NetMsg* message, DataHandler* app) {
  if (!message->replied || message->reply == nullptr) {
    app->SetStatus(Failure, u"接続していません！再接続中・・・");
    message->done = false;  // retried at once, without limit, until the service answers
    return KeycheckOutcome::NoReply;
  }
  try {
    CheckKeyAccepted(*message);
    app->logged_in = true;
    app->SetStatus(Neutral, u"ログイン完了");
    app->login_pending = false;
    return KeycheckOutcome::Accepted;
  } catch (LoginException failure) {
    LoginFailed(app, failure);
    return failure == LoginException::KeyRejected ? KeycheckOutcome::KeyRejected : KeycheckOutcome::Failed;
  } catch (const std::exception&) {
    LoginFailed(app, LoginException::Failure);
    return KeycheckOutcome::Failed;
  }
}
