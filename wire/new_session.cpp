/*
 * Builds the "new_session" form and reads its reply into a session name. It also checks a kept
 * row's values after CheckKeptForm has checked the row's shape.
 */
#include "wire/new_session.h"

#include "wire/kept_check.h"
#include "wire/record_kind.h"

FormFields NewSessionFields(const std::string& key, const std::string& version, std::int32_t line,
                            const std::string& trainNum, std::int32_t lastStation) {
  return {
      {"key", key},
      {"last_station", std::to_string(lastStation)},
      {"line", std::to_string(line)},
      {"train_num", trainNum},
      {"type", std::string(KindName(RecordKind::NewSession))},
      {"version", version},
  };
}

Answer ReadNewSessionAnswer(const Reply& reply) {
  if (reply.kind == Reply::NoReply) return {};
  // An "ok" whose "msg" is not a text is refused, and RefusalOf leaves its code empty because the
  // kind is Ok.
  if (reply.kind != Reply::Ok || !reply.msgIsText) return RefusalOf(reply);
  Answer answer;
  answer.outcome = reply.msg.empty() ? Answer::Unnamed : Answer::Accepted;
  // Unnamed also gets the name copied, which is then the empty text.
  answer.name = reply.msg;
  return answer;
}

std::optional<nlohmann::json> CheckKeptNewSession(const FormFields& fields, const std::optional<std::string>& body) {
  CheckKeptForm(RecordKind::NewSession, fields, body, {"last_station", "line", "train_num", "type", "version"});
  // Both numbers must look as std::to_string writes them, so "+5", "05" and " 5" are refused.
  if (!IsInt32Text(FieldValue(fields, "line")) || !IsInt32Text(FieldValue(fields, "last_station"))) {
    throw KeptRowFault{"\"line\" or \"last_station\" is not a number"};
  }
  // The train number is limited only in length, not in content, because it may hold NUL bytes. The
  // version must be at most 64 printable ASCII bytes.
  if (FieldValue(fields, "train_num").size() > 12) throw KeptRowFault{"\"train_num\" is longer than 12 bytes"};
  const std::string& version = FieldValue(fields, "version");
  if (version.size() > 64 || !IsPrintableAscii(version)) throw KeptRowFault{"\"version\" is not a version"};
  return std::nullopt;
}
