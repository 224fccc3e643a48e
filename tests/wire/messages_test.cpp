/*
 * Checks the builders in wire/messages.h. ToTimeText writes a clock as plain numbers. The form
 * builders give FormFields that iterate in name order, whatever order their arguments come in.
 * StopRecord turns a StopFigures into a JSON object with nested time, fails, speed_limit and
 * stopgraph members. Wire copies a FormFields into a vector of pairs, so comparing against Pairs
 * checks the iteration order as well as the content.
 */
#include "wire/messages.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/data_handler.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The fields in the order they go on the wire.
Pairs Wire(const FormFields& fields) { return Pairs(fields.begin(), fields.end()); }

}  // namespace

// No member is padded: {9, 5, 3} must give "9:5:3", not "09:05:03". Negative members pass through
// with their sign, so the unset clock {-1, -1, -1} gives "-1:-1:-1".
TEST(MessagesTest, ToTimeTextWritesNoLeadingZeros) {
  struct Case {
    TimeOfDay time;
    const char* text;
  } cases[] = {
      {{14, 5, 9}, "14:5:9"},
      {{9, 5, 3}, "9:5:3"},
      {{0, 0, 0}, "0:0:0"},
      {{23, 59, 59}, "23:59:59"},
      {{-1, -1, -1}, "-1:-1:-1"},  // the fresh clock of a session
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ToTimeText(c.time), c.text);
  }
}

TEST(MessagesTest, FormsHoldTheirFieldsInNameOrder) {
  using namespace std::string_literals;
  // The form holds the key raw, with its space and ampersand unescaped, so any escaping has to
  // happen when the form is encoded.
  EXPECT_EQ(Wire(KeycheckFields("k ey&")), (Pairs{{"key", "k ey&"}, {"type", "keycheck"}}));
  // The line and station numbers become decimal text ("3", "-1"). train_num is built with the s
  // suffix so that its two trailing NULs are part of the std::string; a plain literal would end at
  // the first NUL.
  EXPECT_EQ(Wire(NewSessionFields("K", "1.0.19", 3, "1234M\0\0"s, -1)),
            (Pairs{{"key", "K"},
                   {"last_station", "-1"},
                   {"line", "3"},
                   {"train_num", "1234M\0\0"s},  // the game's bytes, NULs included
                   {"type", "new_session"},
                   {"version", "1.0.19"}}));
  EXPECT_EQ(Wire(EndFields("K", "s-77")), (Pairs{{"key", "K"}, {"session", "s-77"}, {"type", "end"}}));
  // The distance gets six decimals, so 999999.0 becomes "999999.000000", and "dist" sorts ahead of
  // "key".
  EXPECT_EQ(Wire(InfoFields("K", "s-77", 12, 999999.0)),
            (Pairs{{"dist", "999999.000000"}, {"key", "K"}, {"last_station", "12"}, {"session", "s-77"}, {"type", "info"}}));
}

TEST(MessagesTest, InfoDistanceIsWrittenLikePercentF) {
  struct Case {
    double dist;
    const char* text;
  } cases[] = {
      {99999.0, "99999.000000"}, {12.5, "12.500000"}, {-5.25, "-5.250000"},
      {0.0000004, "0.000000"},   {0.0000005001, "0.000001"}, {1e20, "100000000000000000000.000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(InfoFields("K", "S", 0, c.dist).find("dist")->second, c.text);
  }
}

// Every member gets a distinct value, so each one can be found in the record under its wire name,
// for example maxSpeed as "max_speed" and arrive under "time".
TEST(MessagesTest, StopRecordCarriesEveryMember) {
  StopFigures figures;
  figures.session = "s-77";
  figures.stopType = 0;
  figures.station = 4;
  figures.dist = -0.75;
  figures.maxSpeed = 72.5;
  figures.overspeed = 71.25;
  figures.kinkyu = true;
  figures.overrun = false;
  figures.speedLimitMin = 45;
  figures.speedLimitMax = 80;
  figures.arrive = {14, 5, 9};
  figures.depart = TimeOfDay{14, 6, 30};
  figures.stopGraph = {{480.0, 60.0, 0}, {430.5, 55.25, -3}};

  const nlohmann::json record = StopRecord("K", figures);

  EXPECT_EQ(record.at("type"), "stop");
  EXPECT_EQ(record.at("key"), "K");
  EXPECT_EQ(record.at("session"), "s-77");
  EXPECT_EQ(record.at("stop_type"), 0);
  EXPECT_EQ(record.at("dist"), -0.75);
  EXPECT_EQ(record.at("station"), 4);
  EXPECT_EQ(record.at("max_speed"), 72.5);
  EXPECT_EQ(record.at("time"), (nlohmann::json{{"arrive", "14:5:9"}, {"depart", "14:6:30"}}));
  EXPECT_EQ(record.at("fails"), (nlohmann::json{{"kinkyu", true}, {"overrun", false}, {"overspeed", 71.25}}));
  EXPECT_EQ(record.at("speed_limit"), (nlohmann::json{{"max", 80}, {"min", 45}}));
  EXPECT_EQ(record.at("stopgraph").size(), 2u);
  EXPECT_EQ(record.at("stopgraph")[1], (nlohmann::json{{"distance", 430.5}, {"mascon", -3}, {"speed", 55.25}}));
  // Exactly eleven top-level members are allowed, so no extra member and none of the session's own
  // fields may find their way into a stop record.
  EXPECT_EQ(record.size(), 11u) << record.dump();
  EXPECT_FALSE(record.contains("version") || record.contains("line") || record.contains("train_num"));

  // Integers stay integers and whole doubles keep ".0" when written compactly, in name order.
  EXPECT_EQ(record.dump(),
            R"({"dist":-0.75,"fails":{"kinkyu":true,"overrun":false,"overspeed":71.25},"key":"K",)"
            R"("max_speed":72.5,"session":"s-77","speed_limit":{"max":80,"min":45},"station":4,)"
            R"("stop_type":0,"stopgraph":[{"distance":480.0,"mascon":0,"speed":60.0},)"
            R"({"distance":430.5,"mascon":-3,"speed":55.25}],"time":{"arrive":"14:5:9","depart":"14:6:30"},)"
            R"("type":"stop"})");
}

// Only what a fresh evaluation fills in is set here. The defaults left alone must give an empty
// stopgraph array, a speed_limit max of 0 and an empty depart text.
TEST(MessagesTest, StopRecordOfAFreshEvaluation) {
  StopFigures figures;  // no point taken, no limit seen, no departure noted
  figures.dist = 99999.0;
  figures.station = 1;
  figures.stopType = 1;
  figures.speedLimitMin = 999;
  figures.arrive = {-1, -1, -1};  // the fresh clock of a session
  const nlohmann::json record = StopRecord("K", figures);
  EXPECT_EQ(record.at("stopgraph"), nlohmann::json::array());
  EXPECT_EQ(record.at("speed_limit"), (nlohmann::json{{"max", 0}, {"min", 999}}));
  EXPECT_EQ(record.at("time").at("depart"), "");
  EXPECT_EQ(record.at("time").at("arrive"), "-1:-1:-1");
  // A dump of "99999.0" shows the whole double stays a JSON float and is not turned into the
  // integer 99999.
  EXPECT_EQ(record.at("dist").dump(), "99999.0");
  EXPECT_EQ(record.at("stop_type"), 1);
}
