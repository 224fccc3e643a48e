/*
 * Builds every message kind, writing each "type" as literal text. The forms are multimaps and the
 * stop record is a JSON object with nested "time", "fails", "speed_limit" and "stopgraph" members.
 */
#include "wire/messages.h"

#include "core/number_text.h"

std::string ToTimeText(const TimeOfDay& time) {
  // No zero padding: 9:05:00 is written "9:5:0".
  return std::to_string(time.hour) + ":" + std::to_string(time.minute) + ":" + std::to_string(time.second);
}

FormFields KeycheckFields(const std::string& key) {
  return {{"key", key}, {"type", "keycheck"}};
}

FormFields NewSessionFields(const std::string& key, const std::string& version, std::int32_t line,
                            const std::string& trainNum, std::int32_t lastStation) {
  // A multimap sorts entries by name, so this listing order does not decide the body's order.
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
  return {
      {"dist", FixedText(dist, 6)},  // as "%f" writes it
      {"key", key},
      {"last_station", std::to_string(lastStation)},
      {"session", session},
      {"type", "info"},
  };
}

FormFields EndFields(const std::string& key, const std::string& session) {
  return {{"key", key}, {"session", session}, {"type", "end"}};
}

nlohmann::json StopRecord(const std::string& key, const StopFigures& figures) {
  nlohmann::json record = nlohmann::json::object();
  // nlohmann::json objects keep their members sorted by name by default, so the serialized order
  // does not follow these assignments.
  record["type"] = "stop";
  record["key"] = key;
  record["session"] = figures.session;
  record["stop_type"] = figures.stopType;
  record["dist"] = figures.dist;
  record["station"] = figures.station;
  record["max_speed"] = figures.maxSpeed;
  // A missing departure still writes "depart", as an empty text.
  record["time"] = {{"depart", figures.depart ? ToTimeText(*figures.depart) : std::string()},
                    {"arrive", ToTimeText(figures.arrive)}};
  record["fails"] = {{"overspeed", figures.overspeed}, {"kinkyu", figures.kinkyu}, {"overrun", figures.overrun}};
  record["speed_limit"] = {{"min", figures.speedLimitMin}, {"max", figures.speedLimitMax}};
  try {
    // The array is built apart and moved in only once complete, so a throw leaves `record` with no
    // "stopgraph" member at all rather than a partial one.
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
