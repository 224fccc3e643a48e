// Stop records, the stop graph and the info report, driven through polls.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "wire/messages.h"
#include "tests/tracking/tracker_fixture.h"
#include "tracking/stop_evaluation.h"
#include "tracking/stop_graph.h"

using tracker_test::Field;
using tracker_test::Frame;
using tracker_test::TrackerTest;

TEST_F(TrackerTest, StationAdvanceSendsOneStopRecordOfTheApproach) {
  Open(Frame{.station = 3, .clock = {9, 59, 0}, .depart = {10, 0, 0}});
  // The approach to station 4: power, a little overspeed, the emergency brake, a stop past the mark.
  const Frame approach[] = {
      {.station = 3, .speed = 40, .limit = 60, .dist = 520, .power = 3, .clock = {10, 0, 10}},
      {.station = 3, .speed = 66.5, .limit = 60, .dist = 480, .power = 3, .clock = {10, 0, 20}},
      {.station = 3, .speed = 30, .limit = 45, .dist = 120, .brake = 9, .clock = {10, 0, 50}},
      {.running = false, .station = 4, .speed = 0, .limit = 45, .dist = -6, .clock = {10, 1, 5},
       .depart = {10, 2, 0}},
  };
  for (const Frame& frame : approach) {
    ASSERT_TRUE(PollWith(frame));
    AcceptInfo();
  }

  ASSERT_EQ(Sent(RecordKind::Stop).size(), 1u) << testing::PrintToString(SentKinds());
  const NetMsg* message = Sent(RecordKind::Stop)[0];
  EXPECT_TRUE(message->params.empty());
  EXPECT_TRUE(sink.HandedOverOrdered(message));
  const nlohmann::json& record = *message->body;
  EXPECT_EQ(record.at("type"), "stop");
  EXPECT_EQ(record.at("key"), "KEY-1");
  EXPECT_EQ(record.at("session"), "S1");
  EXPECT_EQ(record.at("stop_type"), 0) << "the run flag was clear when the index advanced";
  EXPECT_EQ(record.at("station"), 4);
  EXPECT_EQ(record.at("dist"), 120.0) << "the stop past the mark came with the run flag clear";
  EXPECT_EQ(record.at("max_speed"), 66.5);
  EXPECT_EQ(record.at("time"), (nlohmann::json{{"arrive", "10:1:5"}, {"depart", "10:2:0"}}));
  EXPECT_EQ(record.at("fails"), (nlohmann::json{{"kinkyu", true}, {"overrun", true}, {"overspeed", 66.5}}));
  EXPECT_EQ(record.at("speed_limit"), (nlohmann::json{{"max", 60}, {"min", 45}}));
  EXPECT_EQ(record.at("stopgraph"), (nlohmann::json{{{"distance", 480.0}, {"mascon", 3}, {"speed", 66.5}},
                                                    {{"distance", 120.0}, {"mascon", -9}, {"speed", 30.0}}}));

  // The figures start afresh; the graph stays until sampling starts for another station.
  const StopFigures s = tracker.FiguresSoFar();
  EXPECT_EQ(s.station, 4);
  EXPECT_EQ(s.dist, 99999.0);
  EXPECT_EQ(s.maxSpeed, 0.0);
  EXPECT_EQ(s.overspeed, 0.0);
  EXPECT_FALSE(s.kinkyu);
  EXPECT_FALSE(s.overrun);
  EXPECT_EQ(s.speedLimitMin, 999);
  EXPECT_EQ(s.speedLimitMax, 0);
  EXPECT_EQ(s.stopGraph.size(), 2u);

  // Standing at station 4 sends nothing more; the next advance without moving repeats the graph.
  ASSERT_TRUE(PollWith(Frame{.running = false, .station = 4, .dist = 300}));
  AcceptInfo();
  EXPECT_EQ(Sent(RecordKind::Stop).size(), 1u);
  ASSERT_TRUE(PollWith(Frame{.station = 5, .dist = 300, .clock = {10, 3, 0}, .depart = {10, 4, 0}}));
  ASSERT_EQ(Sent(RecordKind::Stop).size(), 2u);
  const nlohmann::json& next = *Sent(RecordKind::Stop)[1]->body;
  EXPECT_EQ(next.at("stop_type"), 1);
  EXPECT_EQ(next.at("dist").dump(), "99999.0");
  EXPECT_EQ(next.at("max_speed").dump(), "0.0");
  EXPECT_EQ(next.at("fails"), (nlohmann::json{{"kinkyu", false}, {"overrun", false}, {"overspeed", 0.0}}));
  EXPECT_EQ(next.at("speed_limit"), (nlohmann::json{{"max", 0}, {"min", 999}}));
  EXPECT_EQ(next.at("stopgraph"), record.at("stopgraph"));
  EXPECT_TRUE(sink.HandedOverOrdered(Sent(RecordKind::Stop)[1]));
}

TEST_F(TrackerTest, StopRecordWithoutAnyPointHasAnEmptyGraph) {
  Open(Frame{.station = 1});
  ASSERT_TRUE(PollWith(Frame{.station = 2}));
  ASSERT_EQ(Sent(RecordKind::Stop).size(), 1u);
  EXPECT_EQ(Sent(RecordKind::Stop)[0]->body->at("stopgraph"), nlohmann::json::array());
  EXPECT_EQ(Sent(RecordKind::Stop)[0]->body->at("dist").dump(), "999999.0");
}

TEST(StopGraphStepTest, StepByDistance) {
  struct Case {
    double distance;
    double step;
  } cases[] = {
      {999999.0, 0}, {500.01, 0}, {500, 50}, {200.01, 50}, {200, 20}, {190, 20}, {100.5, 20}, {100, 10},
      {50, 2.5},     {48, 2.5},   {10, 0.2}, {5.5, 0.2},   {5, 0.05}, {3, 0.05}, {-12, 0.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    EXPECT_EQ(StopGraphStep(c.distance), c.step);
  }
}

TEST(StopGraphTest, StopGraphSpacingAtTheBordersOfTheTable) {
  struct Case {
    double last;  // distance of the graph's last point; negative: the graph is empty
    double now;
    bool taken;
  } cases[] = {
      {-1, 999999.0, false}, {-1, 500.01, false}, {-1, 500, true},  // exactly 500 is sampled
      {480, 440, false},     {480, 430, true},                      // 50 apart above 200
      {225, 200, true},      {215, 200, false},                     // 200 itself: 20
      {10.25, 10, true},     {10.1, 10, false},                     // 10 itself: 0.2
      {5.1, 5, true},        {5.04, 5, false},                      // 5 itself: 0.05
      {49, 48, false},       {50.5, 48, true},                      // 2.5 at 48
      {3.04, 3, false},      {3.06, 3, true},                       // 0.05 at 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.last << " -> " << c.now);
    SessionState session;
    session.stationIndex = 2;
    session.graphStation = 2;
    if (c.last >= 0) session.stopGraph = {{c.last, 1, 0}};
    session.minStopDistance = c.now;
    session.speed = 12.5;
    session.mascon = -4;

    SampleStopGraph(session);
    const std::size_t before = c.last >= 0 ? 1 : 0;
    ASSERT_EQ(session.stopGraph.size(), before + (c.taken ? 1 : 0));
    if (c.taken) {
      EXPECT_EQ(session.stopGraph.back().distance, c.now);
      EXPECT_EQ(session.stopGraph.back().speed, 12.5);
      EXPECT_EQ(session.stopGraph.back().mascon, -4);
    }
  }
}

TEST(StopGraphTest, StopGraphOfAnotherStationStartsAfresh) {
  SessionState session;
  session.stationIndex = 3;
  session.graphStation = 2;
  session.stopGraph = {{10, 5, -2}, {1, 1, -3}};
  session.minStopDistance = 600;
  SampleStopGraph(session);
  EXPECT_EQ(session.graphStation, 2) << "too far away: nothing changes";
  EXPECT_EQ(session.stopGraph.size(), 2u);

  session.minStopDistance = 490;
  SampleStopGraph(session);
  EXPECT_EQ(session.graphStation, 3);
  ASSERT_EQ(session.stopGraph.size(), 1u) << "the first point of a new graph is taken at once";
  EXPECT_EQ(session.stopGraph[0].distance, 490);
}

TEST_F(TrackerTest, ApproachIsSampledThroughPolls) {
  Open(Frame{.station = 0});
  const double distances[] = {900, 520, 500, 470, 449, 300, 250, 190, 180, 170.5, 170, 48, 46, 3, 2.96};
  for (double dist : distances) ASSERT_TRUE(PollWith(Frame{.speed = 20, .dist = dist, .power = 2}));
  std::vector<double> taken;
  for (const StopGraphSample& sample : tracker.FiguresSoFar().stopGraph) taken.push_back(sample.distance);
  EXPECT_EQ(taken, (std::vector<double>{500, 449, 300, 250, 190, 170, 48, 3}));
}

// The info report's period as the replies set it. A stretch of polls answers every report it sends
// alike; the period carries over into the next session.
struct InfoStretch {
  bool newRun = false;                  // a new train first: a session of its own, which the service names
  std::optional<nlohmann::json> reply{};  // the answer to each report of the stretch; none: lost
  int polls = 0;
  std::vector<int> sentAt{};  // the polls of the stretch that send a report
  bool halts = false;       // the answer halts the session: its next poll fails and sends nothing
};

struct InfoPeriodCase {
  const char* name;
  std::vector<InfoStretch> stretches;
};

void PrintTo(const InfoPeriodCase& c, std::ostream* out) { *out << c.name; }

class InfoPeriodTest : public TrackerTest, public testing::WithParamInterface<InfoPeriodCase> {};

TEST_P(InfoPeriodTest, FollowsTheReplies) {
  Frame frame{.train = "1111M"};
  Open(frame);
  int runs = 1;
  for (const InfoStretch& stretch : GetParam().stretches) {
    SCOPED_TRACE(testing::Message() << "the stretch answered " << (stretch.reply ? stretch.reply->dump() : "with none"));
    if (stretch.newRun) {
      frame.train = std::to_string(1111 * ++runs) + "M";
      ASSERT_TRUE(PollWith(frame));
      ASSERT_TRUE(AnswerOne(RecordKind::NewSession, Ok("S" + std::to_string(runs))));
    }
    std::vector<int> sentAt;
    for (int poll = 1; poll <= stretch.polls; ++poll) {
      EXPECT_TRUE(PollWith(frame));
      const std::vector<NetMsg*> info = Sent(RecordKind::Info);
      if (info.empty()) continue;
      sentAt.push_back(poll);
      EXPECT_TRUE(Answer(info[0], stretch.reply)) << "a report is never sent again";
    }
    EXPECT_EQ(sentAt, stretch.sentAt);
    if (stretch.halts) {
      EXPECT_FALSE(PollWith(frame)) << "the session goes on";
      EXPECT_TRUE(Sent(RecordKind::Info).empty());
    }
  }
}

const nlohmann::json kAccepted = {{"status", "ok"}, {"msg", "ok"}};
const nlohmann::json kRefused = {{"status", "err"}, {"msg", "oops"}};

INSTANTIATE_TEST_SUITE_P(
    EachReply, InfoPeriodTest,
    testing::Values(
        // Every second poll, never more often.
        InfoPeriodCase{"accepted", {{.reply = kAccepted, .polls = 6, .sentAt = {1, 3, 5}}}},
        // Not sent again, and the period stays.
        InfoPeriodCase{"lost", {{.reply = std::nullopt, .polls = 6, .sentAt = {1, 3, 5}}}},
        // Every fourth poll in the next session while reports get no reply, until an accepted one
        // shortens the period again.
        InfoPeriodCase{"refused",
                       {{.reply = kRefused, .polls = 1, .sentAt = {1}, .halts = true},
                        {.newRun = true, .reply = std::nullopt, .polls = 9, .sentAt = {1, 5, 9}},
                        {.reply = kAccepted, .polls = 12, .sentAt = {4, 8, 10, 12}}}},
        // An accepted report without "msg" is a failure even when "ok".
        InfoPeriodCase{"accepted_without_msg",
                       {{.reply = nlohmann::json{{"status", "ok"}}, .polls = 1, .sentAt = {1}, .halts = true},
                        {.newRun = true, .reply = std::nullopt, .polls = 5, .sentAt = {1, 5}}}},
        // Each refusal lengthens the period by two polls, each accepted report shortens it by two
        // (the countdown to the next report starts when one is sent).
        InfoPeriodCase{"refused_twice_then_accepted",
                       {{.reply = kRefused, .polls = 1, .sentAt = {1}, .halts = true},
                        {.newRun = true, .reply = kRefused, .polls = 1, .sentAt = {1}, .halts = true},
                        {.newRun = true, .reply = kAccepted, .polls = 14, .sentAt = {2, 8, 12, 14}}}}),
    [](const testing::TestParamInfo<InfoPeriodCase>& info) { return std::string(info.param.name); });

TEST_F(TrackerTest, OneInfoOnItsWayAtATime) {
  Open(Frame{});
  ASSERT_TRUE(PollWith(Frame{}));
  ASSERT_EQ(Sent(RecordKind::Info).size(), 1u);
  ASSERT_TRUE(PollWith(Frame{}));
  ASSERT_TRUE(PollWith(Frame{}));  // due, but the report is still on its way
  EXPECT_EQ(Sent(RecordKind::Info).size(), 1u);
  EXPECT_TRUE(tracker.InfoOnItsWay());
  ASSERT_TRUE(AnswerOne(RecordKind::Info, Ok("ok")));
  EXPECT_FALSE(tracker.InfoOnItsWay());
  // The countdown started again at the poll that was due all the same: the next report is two polls
  // after it, not at the next poll.
  ASSERT_TRUE(PollWith(Frame{}));
  EXPECT_TRUE(Sent(RecordKind::Info).empty());
  ASSERT_TRUE(PollWith(Frame{}));
  EXPECT_EQ(Sent(RecordKind::Info).size(), 1u);
  EXPECT_TRUE(tracker.InfoOnItsWay());
}

TEST_F(TrackerTest, InfoReportsTheStationAndTheStopDistance) {
  Open(Frame{.station = 12});
  ASSERT_TRUE(PollWith(Frame{.station = 12}));
  ASSERT_EQ(Sent(RecordKind::Info).size(), 1u);
  EXPECT_EQ(Sent(RecordKind::Info)[0]->params, (FormFields{{"dist", "999999.000000"},
                                                 {"key", "KEY-1"},
                                                 {"last_station", "12"},
                                                 {"session", "S1"},
                                                 {"type", "info"}}));
  EXPECT_FALSE(sink.HandedOverOrdered(Sent(RecordKind::Info)[0]));
  ASSERT_TRUE(AnswerOne(RecordKind::Info, Ok("ok")));

  ASSERT_TRUE(PollWith(Frame{.station = 13}));  // a stop record puts the distance back
  ASSERT_TRUE(PollWith(Frame{.running = false, .station = 13, .dist = 40}));
  ASSERT_EQ(Sent(RecordKind::Info).size(), 1u);
  EXPECT_EQ(Field(Sent(RecordKind::Info)[0], "dist"), "99999.000000");
  EXPECT_EQ(Field(Sent(RecordKind::Info)[0], "last_station"), "13");
}

TEST(StopEvaluationTest, FiguresOfTheStationJustReached) {
  SessionState session;
  session.sessionId = "s-77";
  session.stationIndex = 4;
  session.minStopDistance = -0.75;
  session.maxSpeed = 72.5;
  session.overspeed = 71.25;
  session.kinkyu = true;
  session.speedLimitMin = 45;
  session.speedLimitMax = 80;
  session.clockTime = {14, 5, 9};
  session.departures = {{3, {14, 1, 0}}, {4, {14, 6, 30}}};
  session.stopGraph = {{480.0, 60.0, 0}, {430.5, 55.25, -3}};

  const StopFigures figures = StopFiguresOf(session, 0);
  EXPECT_EQ(StopRecord("K", figures).dump(),
            R"({"dist":-0.75,"fails":{"kinkyu":true,"overrun":false,"overspeed":71.25},"key":"K",)"
            R"("max_speed":72.5,"session":"s-77","speed_limit":{"max":80,"min":45},"station":4,)"
            R"("stop_type":0,"stopgraph":[{"distance":480.0,"mascon":0,"speed":60.0},)"
            R"({"distance":430.5,"mascon":-3,"speed":55.25}],"time":{"arrive":"14:5:9","depart":"14:6:30"},)"
            R"("type":"stop"})");

  session = SessionState{};  // a fresh session: no departure noted, the clock not yet read
  session.stationIndex = 1;
  const nlohmann::json fresh = StopRecord("K", StopFiguresOf(session, 1));
  EXPECT_EQ(fresh.at("time"), (nlohmann::json{{"arrive", "-1:-1:-1"}, {"depart", ""}}));
  EXPECT_EQ(fresh.at("speed_limit"), (nlohmann::json{{"max", 0}, {"min", 999}}));
}

TEST(StopEvaluationTest, NextEvaluationStartsAfreshButKeepsTheGraph) {
  SessionState session;
  session.minStopDistance = 3;
  session.maxSpeed = 80;
  session.overspeed = 90;
  session.kinkyu = true;
  session.overrun = true;
  session.speedLimitMin = 40;
  session.speedLimitMax = 85;
  session.stopGraph = {{3, 1, -2}};
  session.graphStation = 4;
  StartNextEvaluation(session);
  EXPECT_EQ(session.minStopDistance, 99999.0);
  EXPECT_EQ(session.maxSpeed, 0.0);
  EXPECT_EQ(session.overspeed, 0.0);
  EXPECT_FALSE(session.kinkyu);
  EXPECT_FALSE(session.overrun);
  EXPECT_EQ(session.speedLimitMin, 999);
  EXPECT_EQ(session.speedLimitMax, 0);
  EXPECT_EQ(session.stopGraph.size(), 1u);
  EXPECT_EQ(session.graphStation, 4);
}
