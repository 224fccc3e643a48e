/*
 * Holds the parts each kept kind's row check is built from: a shape check of the form that throws
 * KeptRowFault, and value tests that return false.
 */
#include "wire/kept_check.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "wire/record_kind.h"

void CheckKeptForm(RecordKind kind, const FormFields& fields, const std::optional<std::string>& body,
                   const std::set<std::string>& expected) {
  if (body) throw KeptRowFault{"a form with a JSON body"};
  // upper_bound jumps past every entry of the current name, so each distinct name is counted once.
  for (auto it = fields.begin(); it != fields.end(); it = fields.upper_bound(it->first)) {
    if (fields.count(it->first) != 1) throw KeptRowFault{"field \"" + it->first + "\" appears twice"};
  }
  if (fields.contains("key")) throw KeptRowFault{"a \"key\" field"};
  const std::string name(KindName(kind));
  std::set<std::string> present;
  for (const auto& [field, value] : fields) present.insert(field);
  // Comparing the set of names with `expected` rejects a missing field and an extra field in one
  // test.
  if (present != expected) throw KeptRowFault{"the fields are not those of \"" + name + "\""};
  if (fields.find("type")->second != name) throw KeptRowFault{"the \"type\" field is not \"" + name + "\""};
}

const std::string& FieldValue(const FormFields& fields, const std::string& name) { return fields.find(name)->second; }

bool IsInt32Text(const std::string& text) {
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars takes a leading '-' but no '+' or spaces, and fails out of range. stop == end
  // rejects trailing bytes, and the last test rejects "007" while keeping "0".
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc() && stop == end && (text[0] != '0' || text.size() == 1);
}

bool IsPrintableAscii(const std::string& text) {
  for (char c : text) {
    // Where char is signed, bytes 0x80 and above are negative and fail the first test. Where it is
    // unsigned, they fail the second, so either way only 0x20..0x7E passes.
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

bool IsInt32(const nlohmann::json& value) {
  // An unsigned JSON number only needs its upper bound checked. Floating-point numbers and other
  // types fall through to false.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max();
  if (value.is_number_integer()) {
    const std::int64_t number = value.get<std::int64_t>();
    return number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::int32_t>::max();
  }
  return false;
}
