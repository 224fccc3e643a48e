#pragma once
// The pieces each kept kind's check of a row read back from the outbox is made of. The outbox lies
// in a folder every program of the user can write, and the program runs with administrator rights:
// a row read back is untrusted input, and only a message this program could have written as its
// kind passes.

#include <cstddef>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "wire/form_fields.h"

enum class RecordKind;

// Thrown by a kind's check with the reason the row fails, for the log.
struct KeptRowFault {
  std::string text;
};

// A session's name and every text member of a kept row are at most this long.
inline constexpr std::size_t kMaxKeptTextBytes = 1024;

// The form of a kept form kind: no JSON body, each field once, no "key" (it is put in when the
// message is sent), exactly the fields `expected`, and a "type" that names `kind`.
void CheckKeptForm(RecordKind kind, const FormFields& fields, const std::optional<std::string>& body,
                   const std::set<std::string>& expected);
// The value of a field that must be there (CheckKeptForm has made sure of it).
const std::string& FieldValue(const FormFields& fields, const std::string& name);

// A decimal 32-bit integer as std::to_string writes one: no sign but "-", no leading zero.
bool IsInt32Text(const std::string& text);
bool IsPrintableAscii(const std::string& text);
bool IsInt32(const nlohmann::json& value);
