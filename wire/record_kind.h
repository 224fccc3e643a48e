#pragma once
// The kinds of message the program sends to the service. Start here to change a message.
//
// Each kind has one home, a file pair in wire/ holding everything the kind is: its fields and how
// they are written, how the service's reply to it is read and, for the kinds kept in the outbox
// until they are answered, how a row of it read back from the outbox is checked.
//
//   kind                    "type"         home                 what it is
//   RecordKind::Keycheck    "keycheck"     wire/keycheck.h      the login's check of the key
//   RecordKind::NewSession  "new_session"  wire/new_session.h   opens a session; the reply names it
//   RecordKind::Info        "info"         wire/info_report.h   the progress report while driving
//   RecordKind::Stop        "stop"         wire/stop_record.h   the record of one stop (JSON)
//   RecordKind::End         "end"          wire/end_record.h    ends a session
//
// The rest of the program names a kind by this enum, never by its text. The text is the message's
// "type" on the wire and the kind column of the outbox's rows (files written by earlier versions
// rely on it); it is written once, in the table of record_kind.cpp, which also says per kind
// whether it is kept and which of the home's functions read its answer and check its kept rows.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "wire/answer.h"
#include "wire/form_fields.h"

enum class RecordKind { Keycheck, NewSession, Info, Stop, End };

// The kind's "type" text.
std::string_view KindName(RecordKind kind);
// The kind whose "type" text this is; none for any other text.
std::optional<RecordKind> KindNamed(std::string_view name);
// The kind a message names in its "type": the member of its JSON body when it has a body, else its
// form field; none when that is missing or none of ours.
std::optional<RecordKind> KindOf(const FormFields& fields, const nlohmann::json* body);

// "new_session", "stop" and "end": a session's records, sent in order and kept in the outbox from
// hand-over until their answer.
bool IsKept(RecordKind kind);

// What the answer to a message of this kind means, by the rules of its home. Not for "keycheck",
// whose answer speaks of the key (ReadKeycheckAnswer, wire/keycheck.h).
Answer ReadAnswer(RecordKind kind, const Reply& reply);

// The message of a kept row as read back from the outbox, without its "key": its form fields and
// its JSON body's text, when it has one. Returns the parsed body (none for a form) when the message
// is one this program could have written as that kind; throws KeptRowFault (wire/kept_check.h)
// otherwise. Only for kept kinds.
std::optional<nlohmann::json> CheckKept(RecordKind kind, const FormFields& fields,
                                        const std::optional<std::string>& body);
