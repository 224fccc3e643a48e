#include "wire/info_report.h"

#include "core/number_text.h"
#include "wire/record_kind.h"

FormFields InfoFields(const std::string& key, const std::string& session, std::int32_t lastStation, double dist) {
  return {
      {"dist", FixedText(dist, 6)},  // as "%f" writes it
      {"key", key},
      {"last_station", std::to_string(lastStation)},
      {"session", session},
      {"type", std::string(KindName(RecordKind::Info))},
  };
}

Answer ReadInfoAnswer(const Reply& reply) {
  if (reply.kind == Reply::NoReply) return {};
  // "msg" is read as a text first: an accepted report without one is a failure.
  if (reply.kind != Reply::Ok || !reply.msgIsText) return RefusalOf(reply);
  Answer answer;
  answer.outcome = Answer::Accepted;
  return answer;
}
