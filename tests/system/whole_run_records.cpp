/*
 * Checks that the requests the local service recorded for the whole run hold the expected session,
 * three stop records and end. ExpectTheWholeRun keeps only the accepted ordered requests and takes
 * the session name from the reply to "new_session". It then passes each stop request, together
 * with the matching entry of WholeRunStops, to ExpectStopRecord.
 */
#include "tests/system/whole_run_records.h"

#include <gtest/gtest.h>

#include "tests/system/service_requests.h"
#include "tests/system/system_fixture.h"

namespace system_test {
namespace {

using nlohmann::json;


}  // namespace

void ExpectStopRecord(const json& request, const ExpectedStop& expected, const std::string& session) {
  SCOPED_TRACE("stop record for station " + std::to_string(expected.station) + ": " + request["raw"].dump());
  EXPECT_EQ(request["content_type"], "application/json");
  ASSERT_TRUE(request.contains("json"));
  const json& body = request["json"];
  EXPECT_EQ(body["type"], "stop");
  EXPECT_EQ(body["key"], kSystemTestKey);
  EXPECT_EQ(body["session"], session);
  EXPECT_EQ(body["station"], expected.station);
  EXPECT_TRUE(body["station"].is_number_integer());
  EXPECT_EQ(body["stop_type"], expected.stopType);
  EXPECT_EQ(body["dist"], expected.dist);
  // A json comparison matches numbers by value across integer and float kinds, so these is_number
  // checks separately require each figure to be written in its own kind.
  EXPECT_TRUE(body["dist"].is_number_float());
  EXPECT_EQ(body["max_speed"], expected.maxSpeed);
  EXPECT_TRUE(body["max_speed"].is_number_float());
  EXPECT_EQ(body["speed_limit"], json({{"min", expected.limitMin}, {"max", expected.limitMax}}));
  EXPECT_EQ(body["fails"]["overspeed"], expected.overspeed);
  EXPECT_TRUE(body["fails"]["overspeed"].is_number_float());
  EXPECT_EQ(body["fails"]["kinkyu"], expected.kinkyu);
  EXPECT_EQ(body["fails"]["overrun"], expected.overrun);
  EXPECT_EQ(body["time"], json({{"arrive", expected.arrive}, {"depart", expected.depart}}));
  json graph = json::array();
  // Array order counts: the graph points must arrive in the order listed, while the members inside
  // each point may come in any order.
  for (const auto& [distance, speed, mascon] : expected.graph) {
    graph.push_back({{"distance", distance}, {"mascon", mascon}, {"speed", speed}});
  }
  EXPECT_EQ(body["stopgraph"], graph);
  // Eleven top-level members are checked above, so any extra member fails this count.
  EXPECT_EQ(body.size(), 11u) << "members: " << body.dump();
}

std::vector<ExpectedStop> WholeRunStops() {
  // Fields follow ExpectedStop's order; times are unpadded, as in "10:3:10", and station 2 has no
  // overspeed but does have kinkyu.
  return {
      {1, 0, 0.8, 68.5, 60, 60, 68.5, false, false, "10:3:10", "10:3:40",
       {{450, 58, -2}, {380, 45, -4}, {160, 30, -4}, {70, 18, -4}, {28, 9, -3}, {7.5, 4, -3}, {2, 1.5, -2},
        {0.8, 0.5, -2}}},
      {2, 0, -2.5, 84, 45, 80, 0, true, false, "10:7:5", "10:7:35",
       {{480, 82, 0}, {400, 70, -9}, {240, 40, -5}, {90, 25, -5}, {12, 10, -3}, {1, 3, -3}, {-2.5, 1, -3}}},
      {3, 1, -7.5, 62, 45, 70, 0, false, true, "10:10:20", "10:10:50",
       {{350, 62, 0}, {150, 38, -4}, {35, 20, -4}, {4, 9, -4}, {-7.5, 5, -4}}},
  };
}

void ExpectTheWholeRun(const std::vector<json>& requests) {
  const std::vector<json> ordered = AcceptedOrdered(requests);
  std::vector<std::string> types;
  for (const json& request : ordered) types.push_back(Type(request));
  // The ASSERT keeps the indices 0 to 4 used below within range.
  ASSERT_EQ(types, (std::vector<std::string>{"new_session", "stop", "stop", "stop", "end"}));
  // The version the program sends is the one the build was given.
  EXPECT_EQ(ordered[0]["raw"], std::string("key=") + kSystemTestKey +
                                   "&last_station=0&line=1&train_num=1234A&type=new_session&version=" + BUILD_VERSION);
  const std::string session = ReplyMsg(ordered[0]);
  ASSERT_FALSE(session.empty());
  const std::vector<ExpectedStop> stops = WholeRunStops();
  // Stop i is ordered[i + 1], because "new_session" takes index 0.
  for (std::size_t i = 0; i < stops.size(); ++i) ExpectStopRecord(ordered[i + 1], stops[i], session);
  EXPECT_EQ(ordered[4]["raw"], std::string("key=") + kSystemTestKey + "&session=" + session + "&type=end");
}

}  // namespace system_test
