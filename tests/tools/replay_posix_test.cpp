// The replay tool: a run recorded on the tracker's byte-reading seam, played back through the tracker,
// makes the messages the run made (the key and the session's name aside); a truncated recording
// plays up to the cut and names it; a recording becomes a fake-game scenario.

#include <gtest/gtest.h>

#include <sstream>

#include "gamelink/game_recorder.h"
#include "gamelink/recorded_game_process.h"
#include "tests/tracking/tracker_fixture.h"
#include "tools/replay/recorded_game.h"
#include "tools/replay/replay.h"
#include "tools/replay/scenario_writer.h"

namespace {

using tracker_test::Frame;

class BufferOutput : public RecordingOutput {
 public:
  explicit BufferOutput(std::string& target) : bytes(target) {}
  bool Append(const std::string& more, std::string&) override {
    bytes += more;
    return true;
  }
  std::string Name() const override { return "recordings/run.gamerec"; }
  std::string& bytes;
};

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class ReplayTest : public tracker_test::TrackerTest {
 protected:
  ReplayTest() {
    onAnswer = [this](const test_https::RecordedRequest& request) { sent += LineOf(request) + "\n"; };
    // The run's clock: 410 ms a poll, and the new session's pause takes its second.
    auto recorder = std::make_unique<GameRecorder>(std::make_unique<BufferOutput>(recording),
                                                   RecordingHeader{"1.0.19", "1.0.1.654", false},
                                                   FakeProcessMemory::kBase, [this] { return now; });
    tracker.process = std::make_unique<RecordedGameProcess>(std::move(tracker.process), std::move(recorder));
    duringWait = [this] { now += 1000; };
  }

  // One poll of the run, then every message answered "ok" in its turn through the real network
  // handler, as the local service answers; what reached the service is kept as the replay prints it.
  bool RunPoll(const Frame& frame) {
    now += 410;
    const bool polled = PollWith(frame);
    while (!network.inFlight.empty()) {
      NetMsg* message = network.inFlight.front().get();
      const std::string type = TypeOf(*message);
      if (!Answer(message, Ok(type == "new_session" ? "S-REAL-7" : type + "_ok"))) {
        ADD_FAILURE() << "the " << type << " message was not completed";
        break;
      }
    }
    return polled;
  }

  // A request as the replay prints it.
  static std::string LineOf(const test_https::RecordedRequest& request) {
    ServiceRequest received;
    received.path = request.path;
    received.payload = request.body;
    received.contentType = request.Header("Content-Type");
    return MessageLine(received);
  }

  // The lines with the reports apart: a report and an ordered record handed over in the same poll
  // reach the service in either order, so only the order within each kind is the run's.
  static std::pair<std::vector<std::string>, std::vector<std::string>> Kinds(const std::string& lines) {
    std::pair<std::vector<std::string>, std::vector<std::string>> kinds;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
      (line.find("\"type\":\"info\"") != std::string::npos ? kinds.second : kinds.first).push_back(line);
    }
    return kinds;
  }

  // A run from the menu through one stop and back, with a read that fails on the way.
  void DriveARun() {
    Frame frame;
    frame.loaded = 0;
    ASSERT_TRUE(RunPoll(frame));
    frame.loaded = 1;
    frame.running = false;
    frame.limit = 60;
    ASSERT_TRUE(RunPoll(frame));  // new_session
    frame.running = true;
    frame.power = 3;
    for (int step = 0; step < 12; ++step) {
      frame.speed = 10.0 + 5 * step;
      frame.dist = 900 - 80 * step;
      frame.clock.second = step;
      if (step == 5) memory.FailAt(0x143B9A8);  // row 7, the speed
      EXPECT_EQ(RunPoll(frame), step != 5);
      memory.failing.clear();
    }
    frame.power = 0;
    frame.brake = 9;
    frame.speed = 0;
    frame.dist = -1.5;
    frame.running = false;
    frame.station = 1;
    frame.clock = {10, 1, 10};
    ASSERT_TRUE(RunPoll(frame));  // the stop record
    frame.loaded = 0;
    ASSERT_TRUE(RunPoll(frame));  // end
    tracker.process.reset();      // the game ends: the recording is written out
  }

  std::string recording;
  std::string sent;
  std::uint64_t now = 0;
};

TEST_F(ReplayTest, AReplayPrintsTheMessagesOfTheRecordedRunInOrder) {
  DriveARun();
  ASSERT_NE(sent.find("\"type\":\"stop\""), std::string::npos) << sent;
  ASSERT_NE(sent.find("\"type\":\"end\""), std::string::npos) << sent;
  EXPECT_EQ(recording.find("KEY-1"), std::string::npos) << "the key is never in a recording";
  const ParsedRecording parsed = ParseRecording(recording);
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.fills.size(), 17u) << "16 polls and the new session's second reading";
  EXPECT_EQ(parsed.fills[8].failedRow, 7) << "the poll whose speed could not be read";

  std::ostringstream replayed;
  std::string error;
  EXPECT_TRUE(ReplayRecording(recording, replayed, error)) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(Kinds(replayed.str()), Kinds(Replaced(Replaced(sent, "KEY-1", kReplayKey), "S-REAL-7", kReplaySession)));
  EXPECT_EQ(Log(), "") << "the failed read logs nothing, in the run as in the replay";
}

TEST_F(ReplayTest, ATruncatedRecordingPlaysUpToTheCutAndNamesItsByte) {
  DriveARun();
  std::ostringstream whole;
  std::string error;
  ASSERT_TRUE(ReplayRecording(recording, whole, error)) << error;
  // Cut inside the fill record of the stop: everything before it has been played.
  const ParsedRecording parsed = ParseRecording(recording);
  const std::size_t cut = recording.size() - 30;
  std::ostringstream partial;
  EXPECT_FALSE(ReplayRecording(recording.substr(0, cut), partial, error));
  EXPECT_EQ(error.rfind("byte " + std::to_string(cut) + ": the file ends at byte " + std::to_string(cut) +
                            " inside the fill record that starts at byte ",
                        0),
            0u)
      << error;
  EXPECT_FALSE(partial.str().empty());
  EXPECT_EQ(whole.str().rfind(partial.str(), 0), 0u) << "a beginning of the whole replay:\n" << partial.str();
  EXPECT_LT(partial.str().size(), whole.str().size());

  std::ostringstream nothing;
  EXPECT_FALSE(ReplayRecording("not a recording at all", nothing, error));
  EXPECT_EQ(error, "byte 0: not a game recording (no recording header)");
  EXPECT_EQ(nothing.str(), "");
}

// The format stores rows, not calls, so a recording made when each row was read alone plays as one
// made now; only such a recording can have failed a row in the middle of a call (row 11, read with
// row 10), and the replay fails that fill as the run failed it.
TEST(RecordedGame, AnswersAFillCallByCallAndFailsTheCallOfAFailedRow) {
  const auto rowsOf = [](GameSnapshot s) {
    BuildReadTable(s, false);
    std::vector<std::string> rows;
    for (const GameVarEntry& row : s.table) {
      rows.emplace_back(static_cast<const char*>(row.destination), static_cast<std::size_t>(row.size));
    }
    return rows;
  };
  GameSnapshot first;
  first.isLoaded = 1;
  first.powerNotch = 2;
  first.clockTime = {10, 0, 59};
  first.arrivalTime = {10, 2, 30};
  first.departureTime = {10, 0, 30};
  GameSnapshot second = first;
  second.clockTime = {10, 1, 0};
  second.brakeNotch = 9;
  std::vector<RecordedFill> fills{{0, 0, rowsOf(first)}, {410, 11, rowsOf(second)}, {820, 0, rowsOf(second)}};
  fills[1].rows.resize(10);

  RecordedGame game(fills, false);
  GameSnapshot read;
  ASSERT_TRUE(TakeSnapshot(&game, read, RecordedGame::kModuleBase, false)) << game.Mismatch();
  EXPECT_EQ(read.powerNotch, 2);
  EXPECT_EQ(read.clockTime, first.clockTime);
  EXPECT_EQ(read.arrivalTime, first.arrivalTime);
  EXPECT_EQ(read.departureTime, first.departureTime);
  EXPECT_FALSE(TakeSnapshot(&game, read, RecordedGame::kModuleBase, false));
  EXPECT_EQ(read.brakeNotch, 0) << "rows 10-11 are read together and fail together";
  ASSERT_TRUE(TakeSnapshot(&game, read, RecordedGame::kModuleBase, false)) << game.Mismatch();
  EXPECT_EQ(read.brakeNotch, 9);
  EXPECT_EQ(read.mascon, -9);
  EXPECT_EQ(read.clockTime, second.clockTime);
  EXPECT_TRUE(game.Finished());
  EXPECT_EQ(game.Mismatch(), "");

  // A reader whose calls are not the fill's is told where they part.
  RecordedGame other(fills, false);
  std::int32_t notch = 0;
  EXPECT_FALSE(other.Read(RecordedGame::kModuleBase + 0x1745EA4, &notch, sizeof notch));
  EXPECT_EQ(other.Mismatch(), "the tracker read 4 bytes at module offset 24403620 where the recording has row 1");
}

TEST(ReplayScenario, WritesEachPollsChangedValuesAtItsTimeLastReadRowFirst) {
  GameSnapshot s;
  s.isLoaded = 1;
  std::memcpy(s.trainNumRaw.data(), "12\0\\M_05", 8);
  std::memcpy(s.lineRaw.data(), "Lines/chuo/data", 15);
  s.stationIndex = 2;
  s.speed = 0.1;
  s.clockTime = {10, 0, 59};
  ParsedRecording recording;
  recording.header = RecordingHeader{"1.0.19", "1.0.1.654", true};
  BuildReadTable(s, true);
  RecordedFill first{0, 0, {}};
  for (const GameVarEntry& row : s.table) {
    first.rows.emplace_back(static_cast<const char*>(row.destination), static_cast<std::size_t>(row.size));
  }
  recording.fills.push_back(first);
  RecordedFill second = first;
  second.millisecondsSinceAttach = 410;
  std::int32_t station = 3;
  second.rows[5].assign(reinterpret_cast<const char*>(&station), 4);
  double speed = -12.25;
  second.rows[6].assign(reinterpret_cast<const char*>(&speed), 8);
  second.failedRow = 8;
  second.rows.resize(7);
  recording.fills.push_back(second);

  std::ostringstream out;
  WriteScenario(recording, "recordings/20261217-030405.gamerec", out);
  const std::string text = out.str();
  const std::string steps = text.substr(text.find("\nat ") + 1);
  EXPECT_EQ(steps,
            "at 0: set clockTime.second 59\n"
            "at 0: set clockTime.hour 10\n"
            "at 0: set speed 0.1\n"
            "at 0: set stationIndex 2\n"
            "at 0: set lineRaw Lines/chuo/data\n"
            "at 0: set trainNumRaw 12\\x00\\\\M_05\n"
            "at 0: set isLoaded.alternative 1\n"
            "# 410 ms: row 8 could not be read (the fake game cannot fail a read)\n"
            "at 410: set speed -12.25\n"
            "at 410: set stationIndex 3\n"
            "at 1410: exit\n");
  EXPECT_EQ(text.rfind("# Written by replay --scenario from recordings/20261217-030405.gamerec", 0), 0u) << text;
}

}  // namespace
