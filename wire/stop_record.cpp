/*
 * Builds the JSON stop record from StopFigures, reads the figures back from such a record, reads
 * the service's answer to one and checks a stop row read back from the outbox. ReadStopFigures
 * inverts StopRecord: ToTimeText and TimeOfText are the matching pair for times, and an empty
 * "depart" stands for a missing departure. CheckKeptStop bounds the body's size and nesting before
 * parsing. It then admits only the members StopRecord writes, without "key", each of its type.
 */
#include "wire/stop_record.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>

#include "wire/kept_check.h"
#include "wire/record_kind.h"

namespace {

using nlohmann::json;

// A stop record nests three deep (record, stop graph, point); anything deeper is no record of ours
// and is refused before the parser sees it.
constexpr int kMaxBodyDepth = 3;

// How deep arrays and objects nest, outside strings; stops counting past the limit.
int NestingDepth(const std::string& text) {
  // A single scan with no parsing. Quotes and backslash escapes are tracked, so brackets inside a
  // string such as "[[" add no depth. For {"stopgraph":[{}]} the depth reaches 3; a fourth level
  // returns 4 at once without reading the rest of the text.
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

enum class Type { Text, Number, Int32, Bool };

bool HasType(const json& value, Type type) {
  switch (type) {
    case Type::Text:
      // A text counts only when it is at most kMaxKeptTextBytes long; "session" and both "time"
      // members are checked this way.
      return value.is_string() && value.get_ref<const std::string&>().size() <= kMaxKeptTextBytes;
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
  // Members are optional here: only an unknown name or a wrong type throws, so an empty object
  // passes. The first bad member ends the check, and `where` names the place in the fault.
  if (!object.is_object()) throw KeptRowFault{where + " is not an object"};
  for (const auto& [name, value] : object.items()) {
    const auto type = allowed.find(name);
    if (type == allowed.end()) throw KeptRowFault{where + " has a member \"" + name + "\" of no stop record"};
    if (!HasType(value, type->second)) throw KeptRowFault{where + "'s \"" + name + "\" is not of its type"};
  }
}

json CheckStopBody(const std::string& text) {
  // The size bound comes first, so the depth scan and the parse only ever run on text of bounded
  // length.
  if (text.size() > kMaxKeptStopBytes) throw KeptRowFault{"the body is larger than " + std::to_string(kMaxKeptStopBytes) + " bytes"};
  if (NestingDepth(text) > kMaxBodyDepth) throw KeptRowFault{"the body nests deeper than a stop record"};
  // With exceptions off the parser returns a discarded value instead of throwing, so malformed
  // text ends as a KeptRowFault like every other refusal.
  json body = json::parse(text, nullptr, false);
  if (body.is_discarded()) throw KeptRowFault{"the body is not JSON"};
  if (!body.is_object()) throw KeptRowFault{"the body is not an object"};
  // A kept row is stored without its "key", so a body that still carries one is refused.
  if (body.contains("key")) throw KeptRowFault{"a \"key\" member"};
  // Only these three members are required. Every other member is checked only when it is present,
  // so a body without "time", "fails" or "stopgraph" still passes.
  for (const char* required : {"type", "session", "station"}) {
    if (!body.contains(required)) throw KeptRowFault{std::string("no \"") + required + "\" member"};
  }
  // A json compared with a string is unequal whenever "type" is not a string, so a numeric or
  // object "type" is refused here as well.
  if (body["type"] != std::string(KindName(RecordKind::Stop))) throw KeptRowFault{"the \"type\" member is not \"stop\""};
  for (const auto& [name, value] : body.items()) {
    if (name == "type") continue;
    if (name == "session") {
      if (!HasType(value, Type::Text)) throw KeptRowFault{"\"session\" is not a short text"};
    } else if (name == "station" || name == "stop_type") {
      if (!IsInt32(value)) throw KeptRowFault{"\"" + name + "\" is not a whole number"};
    } else if (name == "dist" || name == "max_speed") {
      if (!HasType(value, Type::Number)) throw KeptRowFault{"\"" + name + "\" is not a number"};
    } else if (name == "time") {
      CheckMembers(value, {{"depart", Type::Text}, {"arrive", Type::Text}}, "\"time\"");
    } else if (name == "fails") {
      CheckMembers(value, {{"overspeed", Type::Number}, {"kinkyu", Type::Bool}, {"overrun", Type::Bool}}, "\"fails\"");
    } else if (name == "speed_limit") {
      CheckMembers(value, {{"min", Type::Number}, {"max", Type::Number}}, "\"speed_limit\"");
    } else if (name == "stopgraph") {
      if (!value.is_array()) throw KeptRowFault{"\"stopgraph\" is not an array"};
      for (const json& point : value) {
        CheckMembers(point, {{"distance", Type::Number}, {"mascon", Type::Int32}, {"speed", Type::Number}},
                     "a \"stopgraph\" point");
      }
    } else {
      // Any name not matched above throws, which limits the body to the members StopRecord writes.
      throw KeptRowFault{"a member \"" + name + "\" of no stop record"};
    }
  }
  return body;
}

}  // namespace

// std::to_string writes no padding and writes a "-" for a negative part; TimeOfText reads both
// back, since from_chars accepts a leading minus.
std::string ToTimeText(const TimeOfDay& time) {
  return std::to_string(time.hour) + ":" + std::to_string(time.minute) + ":" + std::to_string(time.second);
}

std::optional<TimeOfDay> TimeOfText(const std::string& text) {
  // Each part must start right after the previous ":", and from_chars takes as many digits as it
  // can. So "9:5:3" gives 9, 5, 3 and "09:05:03" gives the same. "9:5" fails at the missing third
  // part, and "9:5:3x" fails on the leftover "x". A part too large for 32 bits gives
  // result_out_of_range and nothing.
  TimeOfDay time;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  std::int32_t* parts[] = {&time.hour, &time.minute, &time.second};
  for (std::size_t i = 0; i < std::size(parts); ++i) {
    if (i > 0) {
      if (at == end || *at != ':') return std::nullopt;
      ++at;
    }
    if (at != end && *at == '+') return std::nullopt;  // from_chars takes no "+", but be plain about it
    const auto [next, error] = std::from_chars(at, end, *parts[i]);
    if (error != std::errc()) return std::nullopt;
    at = next;
  }
  if (at != end) return std::nullopt;
  return time;
}

std::optional<StopFigures> ReadStopFigures(const nlohmann::json& record) {
  // A number the record wrote; null stands for a NaN or an infinity, which JSON cannot hold.
  const auto number = [](const json& value) -> std::optional<double> {
    if (value.is_null()) return std::numeric_limits<double>::quiet_NaN();
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
  };
  const auto int32 = [](const json& value) -> std::optional<std::int32_t> {
    if (!IsInt32(value)) return std::nullopt;
    return value.get<std::int32_t>();
  };
  const auto member = [](const json& object, const char* name) -> const json* {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(name);
    return found != object.end() ? &*found : nullptr;
  };

  StopFigures figures;
  // "time" must hold both "arrive" and "depart" as strings, even though "depart" may be empty.
  const json* time = member(record, "time");
  const json* fails = member(record, "fails");
  const json* limits = member(record, "speed_limit");
  const json* arrive = time != nullptr ? member(*time, "arrive") : nullptr;
  const json* depart = time != nullptr ? member(*time, "depart") : nullptr;
  if (arrive == nullptr || !arrive->is_string() || depart == nullptr || !depart->is_string()) return std::nullopt;
  const std::optional<TimeOfDay> arrival = TimeOfText(arrive->get<std::string>());
  if (!arrival) return std::nullopt;
  figures.arrive = *arrival;
  // An empty "depart" is how StopRecord writes a missing departure, so it leaves depart unset. Any
  // other text must parse, or the whole read fails.
  if (!depart->get<std::string>().empty()) {
    figures.depart = TimeOfText(depart->get<std::string>());
    if (!figures.depart) return std::nullopt;
  }

  // The tables of pairs send each member to its field, so one loop applies the same rule to all of
  // them: a member that is missing or not of its type makes the result nothing, never a partly
  // filled StopFigures.
  const std::pair<const json*, std::int32_t*> whole[] = {
      {member(record, "station"), &figures.station},
      {member(record, "stop_type"), &figures.stopType},
      {limits != nullptr ? member(*limits, "min") : nullptr, &figures.speedLimitMin},
      {limits != nullptr ? member(*limits, "max") : nullptr, &figures.speedLimitMax},
  };
  for (const auto& [value, into] : whole) {
    const std::optional<std::int32_t> read = value != nullptr ? int32(*value) : std::nullopt;
    if (!read) return std::nullopt;
    *into = *read;
  }
  const std::pair<const json*, double*> real[] = {
      {member(record, "dist"), &figures.dist},
      {member(record, "max_speed"), &figures.maxSpeed},
      {fails != nullptr ? member(*fails, "overspeed") : nullptr, &figures.overspeed},
  };
  for (const auto& [value, into] : real) {
    const std::optional<double> read = value != nullptr ? number(*value) : std::nullopt;
    if (!read) return std::nullopt;
    *into = *read;
  }
  const std::pair<const char*, bool*> marks[] = {{"kinkyu", &figures.kinkyu}, {"overrun", &figures.overrun}};
  for (const auto& [name, into] : marks) {
    const json* value = fails != nullptr ? member(*fails, name) : nullptr;
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    *into = value->get<bool>();
  }

  // "stopgraph" is optional: without it the graph stays empty. When it is present, a non-array or
  // one bad point fails the whole read.
  if (const json* graph = member(record, "stopgraph")) {
    if (!graph->is_array()) return std::nullopt;
    figures.stopGraph.reserve(graph->size());
    for (const json& point : *graph) {
      const json* distance = member(point, "distance");
      const json* speed = member(point, "speed");
      const json* mascon = member(point, "mascon");
      StopGraphSample sample;
      const std::optional<double> d = distance != nullptr ? number(*distance) : std::nullopt;
      const std::optional<double> v = speed != nullptr ? number(*speed) : std::nullopt;
      const std::optional<std::int32_t> m = mascon != nullptr ? int32(*mascon) : std::nullopt;
      if (!d || !v || !m) return std::nullopt;
      figures.stopGraph.push_back({*d, *v, *m});
    }
  }
  return figures;
}

nlohmann::json StopRecord(const std::string& key, const StopFigures& figures) {
  nlohmann::json record = nlohmann::json::object();
  record["type"] = std::string(KindName(RecordKind::Stop));
  record["key"] = key;
  record["session"] = figures.session;
  record["stop_type"] = figures.stopType;
  // A non-finite dist, max_speed or overspeed is stored as a double; nlohmann::json serializes it
  // as null, which ReadStopFigures and CheckStopBody both accept back.
  record["dist"] = figures.dist;
  record["station"] = figures.station;
  record["max_speed"] = figures.maxSpeed;
  record["time"] = {{"depart", figures.depart ? ToTimeText(*figures.depart) : std::string()},
                    {"arrive", ToTimeText(figures.arrive)}};
  record["fails"] = {{"overspeed", figures.overspeed}, {"kinkyu", figures.kinkyu}, {"overrun", figures.overrun}};
  record["speed_limit"] = {{"min", figures.speedLimitMin}, {"max", figures.speedLimitMax}};
  // Only the graph is built inside the try, in a local array that is moved in at the end. A throw
  // part way through therefore leaves "stopgraph" absent rather than half filled.
  try {
    nlohmann::json graph = nlohmann::json::array();
    for (const StopGraphSample& sample : figures.stopGraph) {
      graph.push_back({{"distance", sample.distance}, {"mascon", sample.mascon}, {"speed", sample.speed}});
    }
    record["stopgraph"] = std::move(graph);
  } catch (const std::exception&) {
    // Without the graph the record still says where and how the train stopped.
  }
  return record;
}

Answer ReadStopAnswer(const Reply& reply) {
  // No reply yields a default Answer rather than RefusalOf, which keeps a failed exchange apart
  // from a refusal by the service.
  if (reply.kind == Reply::NoReply) return {};
  // "msg" comes with every stop reply; one without it is a failure even if "ok".
  if (reply.kind != Reply::Ok || !reply.hasMsg) return RefusalOf(reply);
  Answer answer;
  answer.outcome = Answer::Accepted;
  return answer;
}

std::optional<nlohmann::json> CheckKeptStop(const FormFields& fields, const std::optional<std::string>& body) {
  // A stop record goes only as a JSON body, so a row with form fields or without a body is refused
  // before its body is checked.
  if (!fields.empty()) throw KeptRowFault{"a stop record with form fields"};
  if (!body) throw KeptRowFault{"a stop record without its body"};
  return CheckStopBody(*body);
}
