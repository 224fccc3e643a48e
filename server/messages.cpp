/*
 * Builds the payloads the service receives: form fields for the keycheck, new_session, info and
 * end messages, and a JSON stop record. Numbers become decimal text, and times become unpadded
 * hour:minute:second text. The stop record takes all its values from the SessionState it is given.
 */
#include "server/messages.h"

#include <charconv>

#include "core/data_handler.h"

namespace {

// "%f" in the C locale, without depending on the process's locale.
std::string SixDecimals(double value) {
  // The widest fixed output of a double fits here: up to 309 integer digits, plus sign, point and
  // six decimals.
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string ToTimeText(const TimeOfDay& time) {
  // No zero padding: 9 h 5 min 3 s gives "9:5:3".
  return std::to_string(time.hour) + ":" + std::to_string(time.minute) + ":" + std::to_string(time.second);
}

// The stored key as UTF-8 text, the form every message body carries.
std::string AccountKey(const DataHandler& app) { return WideToUtf8(app.key.Get()); }

FormFields KeycheckFields(const std::string& key) {
  return {{"key", key}, {"type", "keycheck"}};
}

FormFields NewSessionFields(const std::string& key, const std::string& version, std::int32_t line,
                            const std::string& trainNum, std::int32_t lastStation) {
  return {
      {"key", key},
      {"last_station", std::to_string(lastStation)},
      {"line", std::to_string(line)},
      {"train_num", trainNum},
      {"type", "new_session"},
      {"version", version},
  };
}

FormFields InfoFields(const std::string& key, const std::string& session, std::int32_t lastStation, double dist) {
  // For example, 12.5 gives "12.500000", whatever the process locale.
  return {
      {"dist", SixDecimals(dist)},
      {"key", key},
      {"last_station", std::to_string(lastStation)},
      {"session", session},
      {"type", "info"},
  };
}

FormFields EndFields(const std::string& key, const std::string& session) {
  return {{"key", key}, {"session", session}, {"type", "end"}};
}

nlohmann::json StopRecord(const std::string& key, const SessionState& session, std::int32_t stopType) {
  std::string depart;
  // When no departure is recorded for the current station index, "depart" is sent as an empty
  // string.
  if (auto found = session.departures.find(session.stationIndex); found != session.departures.end()) {
    depart = ToTimeText(found->second);
  }
  nlohmann::json record = nlohmann::json::object();
  record["type"] = "stop";
  record["key"] = key;
  record["session"] = session.sessionId;
  record["stop_type"] = stopType;
  record["dist"] = session.minStopDistance;
  record["station"] = session.stationIndex;
  record["max_speed"] = session.maxSpeed;
  record["time"] = {{"depart", depart}, {"arrive", ToTimeText(session.clockTime)}};
  record["fails"] = {{"overspeed", session.overspeed}, {"kinkyu", session.kinkyu}, {"overrun", session.overrun}};
  record["speed_limit"] = {{"min", session.speedLimitMin}, {"max", session.speedLimitMax}};
  try {
    // The graph is built apart and moved in, so a throw partway leaves no half-filled "stopgraph".
    nlohmann::json graph = nlohmann::json::array();
    for (const StopGraphSample& sample : session.stopGraph) {
      graph.push_back({{"distance", sample.distance}, {"mascon", sample.mascon}, {"speed", sample.speed}});
    }
    record["stopgraph"] = std::move(graph);
  } catch (const std::exception&) {
    // Without the graph the record still says where and how the train stopped.
  }
  return record;
}
