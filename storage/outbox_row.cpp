#include "storage/outbox_row.h"

#include "wire/kept_check.h"

namespace {

// Thrown inside the check; CheckOutboxRow turns it into its fault text, as it does a kind's
// KeptRowFault.
struct RowFault {
  std::string text;
};

std::optional<FormFields> DecodeFields(const std::string& encoded) {
  FormFields fields;
  std::size_t at = 0;
  const auto next = [&]() -> std::optional<std::string> {
    const std::size_t colon = encoded.find(':', at);
    if (colon == std::string::npos || colon == at || colon - at > 9) return std::nullopt;
    std::size_t length = 0;
    for (std::size_t i = at; i < colon; ++i) {
      if (encoded[i] < '0' || encoded[i] > '9') return std::nullopt;
      length = length * 10 + static_cast<std::size_t>(encoded[i] - '0');
    }
    if (length > encoded.size() - colon - 1) return std::nullopt;
    at = colon + 1 + length;
    return encoded.substr(colon + 1, length);
  };
  while (at < encoded.size()) {
    std::optional<std::string> name = next();
    if (!name) return std::nullopt;
    std::optional<std::string> value = next();
    if (!value) return std::nullopt;
    fields.emplace(std::move(*name), std::move(*value));
  }
  return fields;
}

}  // namespace

std::string EncodeOutboxFields(const FormFields& fields) {
  std::string encoded;
  for (const auto& [name, value] : fields) {
    encoded += std::to_string(name.size()) + ":" + name;
    encoded += std::to_string(value.size()) + ":" + value;
  }
  return encoded;
}

std::optional<OutboxRecord> CheckOutboxRow(const OutboxRow& row, std::string& fault) {
  try {
    // The kind column holds the kind's text as the kinds' table writes it (wire/record_kind.h).
    const std::optional<RecordKind> kind = KindNamed(row.kind);
    if (!kind || !IsKept(*kind)) throw RowFault{"a kind of no record"};
    if (row.id < 1 || row.id > kMaxOutboxNumber) throw RowFault{"an order number out of range"};
    if (row.session < 1 || row.session > kMaxOutboxNumber) throw RowFault{"a session reference out of range"};
    if (row.sessionName && row.sessionName->size() > kMaxOutboxSessionNameBytes) throw RowFault{"the session name is too long"};
    if (row.fields.size() > kMaxOutboxFieldsBytes) throw RowFault{"the fields are larger than " + std::to_string(kMaxOutboxFieldsBytes) + " bytes"};
    std::optional<FormFields> fields = DecodeFields(row.fields);
    if (!fields) throw RowFault{"the fields cannot be decoded"};

    OutboxRecord record;
    record.id = row.id;
    record.kind = *kind;
    record.session = row.session;
    record.sessionName = row.sessionName.value_or(std::string());
    // The rest is the kind's own: its fields or its body, as its home writes them.
    record.body = CheckKept(*kind, *fields, row.body);
    if (!record.body) record.fields = std::move(*fields);
    return record;
  } catch (const RowFault& error) {
    fault = error.text;
  } catch (const KeptRowFault& error) {
    fault = error.text;
  } catch (const std::exception& error) {  // memory exhausted, or a value the JSON library refuses
    fault = error.what();
  }
  return std::nullopt;
}
