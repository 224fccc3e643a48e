#include "wire/record_kind.h"

#include <cstddef>
#include <iterator>

#include "wire/end_record.h"
#include "wire/info_report.h"
#include "wire/keycheck.h"
#include "wire/kept_check.h"
#include "wire/new_session.h"
#include "wire/stop_record.h"

namespace {

using ReadAnswerFunction = Answer (*)(const Reply&);
using CheckKeptFunction = std::optional<nlohmann::json> (*)(const FormFields&, const std::optional<std::string>&);

// One entry per kind, in the order of the enum.
struct KindEntry {
  RecordKind kind;
  std::string_view name;    // the "type" on the wire and the outbox's kind column
  ReadAnswerFunction readAnswer;  // null: the answer speaks of the key, not of the message
  CheckKeptFunction checkKept;    // null: not kept
};

constexpr KindEntry kKinds[] = {
    {RecordKind::Keycheck, "keycheck", nullptr, nullptr},
    {RecordKind::NewSession, "new_session", ReadNewSessionAnswer, CheckKeptNewSession},
    {RecordKind::Info, "info", ReadInfoAnswer, nullptr},
    {RecordKind::Stop, "stop", ReadStopAnswer, CheckKeptStop},
    {RecordKind::End, "end", ReadEndAnswer, CheckKeptEnd},
};

constexpr bool InEnumOrder() {
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    if (static_cast<std::size_t>(kKinds[i].kind) != i) return false;
  }
  return true;
}
static_assert(InEnumOrder(), "one entry per kind, in the order of the enum");

const KindEntry& EntryOf(RecordKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

}  // namespace

std::string_view KindName(RecordKind kind) { return EntryOf(kind).name; }

std::optional<RecordKind> KindNamed(std::string_view name) {
  for (const KindEntry& entry : kKinds) {
    if (entry.name == name) return entry.kind;
  }
  return std::nullopt;
}

std::optional<RecordKind> KindOf(const FormFields& fields, const nlohmann::json* body) {
  if (body != nullptr) {
    if (!body->is_object()) return std::nullopt;
    const auto type = body->find("type");
    if (type == body->end() || !type->is_string()) return std::nullopt;
    return KindNamed(type->get_ref<const std::string&>());
  }
  const auto field = fields.find("type");
  return field != fields.end() ? KindNamed(field->second) : std::nullopt;
}

bool IsKept(RecordKind kind) { return EntryOf(kind).checkKept != nullptr; }

Answer ReadAnswer(RecordKind kind, const Reply& reply) {
  const ReadAnswerFunction read = EntryOf(kind).readAnswer;
  // "keycheck" has no answer of this shape: read as a refusal, it never counts as accepted.
  return read != nullptr ? read(reply) : RefusalOf(reply);
}

std::optional<nlohmann::json> CheckKept(RecordKind kind, const FormFields& fields,
                                        const std::optional<std::string>& body) {
  const CheckKeptFunction check = EntryOf(kind).checkKept;
  if (check == nullptr) throw KeptRowFault{"a kind of no record"};
  return check(fields, body);
}
