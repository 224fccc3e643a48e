#pragma once
// One row of the outbox as it is stored, and the check it passes before its message is handed over.
//
// The file lies in a folder that every program of the user can write, and the program runs with
// administrator rights: a row read back is untrusted input. Only a row this program could have
// written comes back as a record: the message kind is one of the kept kinds, its form fields or its
// JSON body have exactly the members that kind has, with their types, within the sizes below, and
// without a "key" member (the key is put in when the message is sent). What a kind's message holds
// is checked by the kind's own home (CheckKept, wire/record_kind.h); the row's own columns here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "storage/outbox.h"
#include "wire/kept_check.h"
#include "wire/stop_record.h"

// The columns of one row as read from the file.
struct OutboxRow {
  std::int64_t id = 0;
  std::string kind;                 // the kind's text, as the kinds' table writes it
  std::string fields;               // the form fields, encoded by EncodeOutboxFields
  std::optional<std::string> body;  // the JSON body, or none for a form
  std::int64_t session = 0;
  std::optional<std::string> sessionName;
};

// Size bounds of a row. A stop record's body grows with its stop graph (wire/stop_record.h); the
// rest are a handful of short texts.
inline constexpr std::size_t kMaxOutboxFieldsBytes = 4096;
inline constexpr std::size_t kMaxOutboxBodyBytes = kMaxKeptStopBytes;
inline constexpr std::size_t kMaxOutboxSessionNameBytes = kMaxKeptTextBytes;
// Order numbers and session references: ours never come near it, and a row beyond it is refused, so
// a crafted file cannot make the next number overflow.
inline constexpr std::int64_t kMaxOutboxNumber = std::int64_t{1} << 53;

// Form fields as one byte string: per pair, the name's length, ":", the name, the value's length,
// ":", the value. Lengths are decimal byte counts, so any byte may appear in a name or value.
std::string EncodeOutboxFields(const FormFields& fields);

// The record of a row that passes the check, or nothing with the reason in `fault`. Never throws
// for any bytes.
std::optional<OutboxRecord> CheckOutboxRow(const OutboxRow& row, std::string& fault);
