#include "account/login.h"

#include <exception>

#include "account/account.h"
#include "core/data_handler.h"
#include "core/log.h"

namespace {

// Returns when the service accepted the key; raises LoginException otherwise.
void CheckKeyAccepted(const NetMsg& message) {
  const nlohmann::json& reply = *message.reply;
  if (!reply.is_object() || !reply.contains("status")) {
    WriteLog(LogError, std::string("LoginCallback APP_FAIL"), DumpRec, &message);
    throw LoginException::Failure;
  }
  const nlohmann::json& status = reply["status"];
  if (status == "err") throw LoginException::KeyRejected;
  if (status != "ok") throw LoginException::Failure;  // another text, or not a text at all
}

LoginFailureKind FailureKindOf(LoginException failure) {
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
    return failure == LoginException::KeyRejected ? KeycheckOutcome::KeyRejected : KeycheckOutcome::Failed;
  } catch (const std::exception&) {
    account->LoginFailed(LoginFailureOther);
    return KeycheckOutcome::Failed;
  }
}
