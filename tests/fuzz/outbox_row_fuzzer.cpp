// libFuzzer target: one outbox row as a crafted file could hold it, through the check every row
// read back passes before its message is handed over (scripts/fuzz.sh builds and runs it).
//
// Besides crashes and sanitizer reports it stops on a row that passes the check but is not a
// record this program could have made: one carrying a "key", or one that does not pass the check
// again after being stored the way the outbox stores it.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "storage/outbox_row.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// The row as the outbox writes it for `record`.
OutboxRow Stored(const OutboxRecord& record) {
  OutboxRow row;
  row.id = record.id;
  row.kind = std::string(KindName(record.kind));
  row.fields = EncodeOutboxFields(record.fields);
  if (record.body) row.body = record.body->dump();
  row.session = record.session;
  if (!record.sessionName.empty()) row.sessionName = record.sessionName;
  return row;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  OutboxRow row;
  row.id = input.ConsumeIntegral<std::int64_t>();
  static const RecordKind kKinds[] = {RecordKind::NewSession, RecordKind::Stop, RecordKind::End};
  const std::uint8_t kind = input.ConsumeIntegralInRange<std::uint8_t>(0, 3);
  row.kind = kind < 3 ? std::string(KindName(kKinds[kind])) : input.ConsumeRandomLengthString(16);
  row.session = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::int64_t>(1, 5) : input.ConsumeIntegral<std::int64_t>();
  if (input.ConsumeBool()) row.sessionName = input.ConsumeRandomLengthString(64);
  row.fields = input.ConsumeRandomLengthString(512);
  if (input.ConsumeBool()) row.body = input.ConsumeRemainingBytesAsString();

  std::string fault;
  const std::optional<OutboxRecord> record = CheckOutboxRow(row, fault);
  if (!record) {
    Require(!fault.empty());
    return 0;
  }
  Require(!record->fields.contains("key"));
  Require(!record->body || !record->body->contains("key"));
  Require(record->body.has_value() == (record->kind == RecordKind::Stop));
  const std::optional<OutboxRecord> again = CheckOutboxRow(Stored(*record), fault);
  Require(again.has_value());
  Require(again->fields == record->fields && again->body == record->body && again->sessionName == record->sessionName);
  return 0;
}
