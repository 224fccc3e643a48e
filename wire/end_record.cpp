/*
 * Builds the "end" form, reads its reply and checks a kept "end" row. The reply's "msg" is not
 * read on "ok", so a bare "ok" accepts it.
 */
#include "wire/end_record.h"

#include "wire/kept_check.h"
#include "wire/record_kind.h"

FormFields EndFields(const std::string& key, const std::string& session) {
  return {{"key", key}, {"session", session}, {"type", std::string(KindName(RecordKind::End))}};
}

Answer ReadEndAnswer(const Reply& reply) {
  if (reply.kind == Reply::NoReply) return {};
  if (reply.kind != Reply::Ok) return RefusalOf(reply);
  Answer answer;
  answer.outcome = Answer::Accepted;
  return answer;
}

std::optional<nlohmann::json> CheckKeptEnd(const FormFields& fields, const std::optional<std::string>& body) {
  CheckKeptForm(RecordKind::End, fields, body, {"session", "type"});
  // CheckKeptForm has already required exactly "session" and "type", so only the name's length is
  // left to test.
  if (FieldValue(fields, "session").size() > kMaxKeptTextBytes) throw KeptRowFault{"\"session\" is too long"};
  return std::nullopt;
}
