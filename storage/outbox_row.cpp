#include "storage/outbox_row.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <set>

namespace {

using nlohmann::json;

// Order numbers and session references of ours never come near this.
constexpr std::int64_t kMaxNumber = std::int64_t{1} << 53;
// A stop record nests three deep (record, stop graph, point); anything deeper is no record of ours
// and is refused before the parser sees it.
constexpr int kMaxBodyDepth = 3;

// Thrown inside the check; CheckOutboxRow turns it into its fault text.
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

bool IsInt32Text(const std::string& text) {
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc() && stop == end && (text[0] != '0' || text.size() == 1);
}

bool IsPrintableAscii(const std::string& text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// The form of "new_session" or "end": exactly the fields the message builders write, "key" taken out.
void CheckForm(const std::string& kind, const FormFields& fields) {
  for (auto it = fields.begin(); it != fields.end(); it = fields.upper_bound(it->first)) {
    if (fields.count(it->first) != 1) throw RowFault{"field \"" + it->first + "\" appears twice"};
  }
  if (fields.contains("key")) throw RowFault{"a \"key\" field"};
  const std::set<std::string> expected = kind == "new_session"
                                             ? std::set<std::string>{"last_station", "line", "train_num", "type", "version"}
                                             : std::set<std::string>{"session", "type"};
  std::set<std::string> present;
  for (const auto& [name, value] : fields) present.insert(name);
  if (present != expected) throw RowFault{"the fields are not those of \"" + kind + "\""};
  if (fields.find("type")->second != kind) throw RowFault{"the \"type\" field is not \"" + kind + "\""};
  if (kind == "new_session") {
    if (!IsInt32Text(fields.find("line")->second) || !IsInt32Text(fields.find("last_station")->second)) {
      throw RowFault{"\"line\" or \"last_station\" is not a number"};
    }
    if (fields.find("train_num")->second.size() > 12) throw RowFault{"\"train_num\" is longer than 12 bytes"};
    const std::string& version = fields.find("version")->second;
    if (version.size() > 64 || !IsPrintableAscii(version)) throw RowFault{"\"version\" is not a version"};
  } else if (fields.find("session")->second.size() > kMaxOutboxSessionNameBytes) {
    throw RowFault{"\"session\" is too long"};
  }
}

// How deep arrays and objects nest, outside strings; stops counting past the limit.
int NestingDepth(const std::string& text) {
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > kMaxBodyDepth) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

bool IsInt32(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max();
  if (value.is_number_integer()) {
    const std::int64_t number = value.get<std::int64_t>();
    return number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::int32_t>::max();
  }
  return false;
}

enum class Type { Text, Number, Int32, Bool };

bool HasType(const json& value, Type type) {
  switch (type) {
    case Type::Text:
      return value.is_string() && value.get_ref<const std::string&>().size() <= kMaxOutboxSessionNameBytes;
    case Type::Number:
      return value.is_number() || value.is_null();  // a NaN or an infinity is written as null
    case Type::Int32:
      return IsInt32(value);
    case Type::Bool:
      return value.is_boolean();
  }
  return false;
}

// An object whose members are among `allowed`, each of its type.
void CheckMembers(const json& object, const std::map<std::string, Type>& allowed, const std::string& where) {
  if (!object.is_object()) throw RowFault{where + " is not an object"};
  for (const auto& [name, value] : object.items()) {
    const auto type = allowed.find(name);
    if (type == allowed.end()) throw RowFault{where + " has a member \"" + name + "\" of no stop record"};
    if (!HasType(value, type->second)) throw RowFault{where + "'s \"" + name + "\" is not of its type"};
  }
}

// The body of a "stop": the members StopRecord writes, "key" taken out. "stopgraph" may be missing
// (it is left out when it cannot be built).
json CheckStopBody(const std::string& text) {
  if (text.size() > kMaxOutboxBodyBytes) throw RowFault{"the body is larger than " + std::to_string(kMaxOutboxBodyBytes) + " bytes"};
  if (NestingDepth(text) > kMaxBodyDepth) throw RowFault{"the body nests deeper than a stop record"};
  json body = json::parse(text, nullptr, false);
  if (body.is_discarded()) throw RowFault{"the body is not JSON"};
  if (!body.is_object()) throw RowFault{"the body is not an object"};
  if (body.contains("key")) throw RowFault{"a \"key\" member"};
  for (const char* required : {"type", "session", "station"}) {
    if (!body.contains(required)) throw RowFault{std::string("no \"") + required + "\" member"};
  }
  if (body["type"] != "stop") throw RowFault{"the \"type\" member is not \"stop\""};
  for (const auto& [name, value] : body.items()) {
    if (name == "type") continue;
    if (name == "session") {
      if (!HasType(value, Type::Text)) throw RowFault{"\"session\" is not a short text"};
    } else if (name == "station" || name == "stop_type") {
      if (!IsInt32(value)) throw RowFault{"\"" + name + "\" is not a whole number"};
    } else if (name == "dist" || name == "max_speed") {
      if (!HasType(value, Type::Number)) throw RowFault{"\"" + name + "\" is not a number"};
    } else if (name == "time") {
      CheckMembers(value, {{"depart", Type::Text}, {"arrive", Type::Text}}, "\"time\"");
    } else if (name == "fails") {
      CheckMembers(value, {{"overspeed", Type::Number}, {"kinkyu", Type::Bool}, {"overrun", Type::Bool}}, "\"fails\"");
    } else if (name == "speed_limit") {
      CheckMembers(value, {{"min", Type::Number}, {"max", Type::Number}}, "\"speed_limit\"");
    } else if (name == "stopgraph") {
      if (!value.is_array()) throw RowFault{"\"stopgraph\" is not an array"};
      for (const json& point : value) {
        CheckMembers(point, {{"distance", Type::Number}, {"mascon", Type::Int32}, {"speed", Type::Number}},
                     "a \"stopgraph\" point");
      }
    } else {
      throw RowFault{"a member \"" + name + "\" of no stop record"};
    }
  }
  return body;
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
    if (row.kind != "new_session" && row.kind != "stop" && row.kind != "end") throw RowFault{"a kind of no record"};
    if (row.id < 1 || row.id > kMaxNumber) throw RowFault{"an order number out of range"};
    if (row.session < 1 || row.session > kMaxNumber) throw RowFault{"a session reference out of range"};
    if (row.sessionName && row.sessionName->size() > kMaxOutboxSessionNameBytes) throw RowFault{"the session name is too long"};
    if (row.fields.size() > kMaxOutboxFieldsBytes) throw RowFault{"the fields are larger than " + std::to_string(kMaxOutboxFieldsBytes) + " bytes"};
    std::optional<FormFields> fields = DecodeFields(row.fields);
    if (!fields) throw RowFault{"the fields cannot be decoded"};

    OutboxRecord record;
    record.id = row.id;
    record.kind = row.kind;
    record.session = row.session;
    record.sessionName = row.sessionName.value_or(std::string());
    if (row.kind == "stop") {
      if (!fields->empty()) throw RowFault{"a stop record with form fields"};
      if (!row.body) throw RowFault{"a stop record without its body"};
      record.body = CheckStopBody(*row.body);
    } else {
      if (row.body) throw RowFault{"a form with a JSON body"};
      CheckForm(row.kind, *fields);
      record.fields = std::move(*fields);
    }
    return record;
  } catch (const RowFault& error) {
    fault = error.text;
  } catch (const std::exception& error) {  // memory exhausted, or a value the JSON library refuses
    fault = error.what();
  }
  return std::nullopt;
}
