#pragma once
// Drives a GameHandler the way the main loop does, with the game's memory as a byte buffer and a
// sink that keeps the messages the tracker hands over, so each can be looked at and answered as the
// service would.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/data_handler.h"
#include "core/log.h"
#include "gamelink/game_snapshot.h"
#include "platform/game_process.h"
#include "core/log.h"
#include "tests/support/fake_process_memory.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_folder.h"
#include "tracking/game_handler.h"

namespace tracker_test {

// The attached game, reading through the fake memory; it never ends.
class FakeGame : public GameProcess {
 public:
  explicit FakeGame(FakeProcessMemory& fake) : memory(fake) {}
  bool Read(std::uint64_t address, void* destination, std::size_t size) override {
    return memory.Read(address, destination, size);
  }
  bool ExitCode(std::uint32_t& code) override {
    code = kStillActive;
    return true;
  }

 private:
  FakeProcessMemory& memory;
};

// What the game shows in one poll, in the terms a driver would use.
struct Frame {
  std::uint8_t loaded = 1;
  bool paused = false;
  bool running = true;
  std::string line = "chuo";    // the slug; the game's text around it is added by Show
  std::string train = "1234M";  // the train number's bytes before the game's '_'
  std::int32_t station = 0;
  double speed = 0;
  std::int32_t limit = 0;
  double dist = 1000;
  std::int32_t power = 0;
  std::int32_t brake = 0;  // 9 is the emergency brake
  TimeOfDay clock{10, 0, 0};
  TimeOfDay depart{10, 0, 0};
};

// Writes the frame where the game keeps its variables: the inverse of TakeSnapshot, through the
// same read table, so the offsets live in one place only.
inline void Show(FakeProcessMemory& memory, const Frame& frame, bool alternative = false) {
  GameSnapshot s;
  s.isLoaded = frame.loaded;
  s.isPaused = frame.paused ? 1 : 0;
  s.isRunning = frame.running ? 1 : 0;
  const std::string train = frame.train + "_";
  std::memcpy(s.trainNumRaw.data(), train.data(), std::min(train.size(), s.trainNumRaw.size()));
  const std::string line = "route/" + frame.line + "/scenario";
  std::memcpy(s.lineRaw.data(), line.data(), std::min(line.size(), s.lineRaw.size() - 1));
  s.stationIndex = frame.station;
  s.speed = frame.speed;
  s.speedLimit = frame.limit;
  s.stopDistance = frame.dist;
  s.powerNotch = frame.power;
  s.brakeNotch = frame.brake;
  s.clockTime = {frame.clock.hour, frame.clock.minute, frame.clock.second};
  s.departureTime = {frame.depart.hour, frame.depart.minute, frame.depart.second};
  BuildReadTable(s, alternative);
  for (const GameVarEntry& row : s.table) {
    memory.PutBytes(row.offset, row.destination, static_cast<std::size_t>(row.size));
  }
}

// One game image for the whole test program: a fresh 24 MB image per test costs about a second under
// ThreadSanitizer. Show rewrites every variable the tracker reads; only the loaded flag's other
// location and the failure marks can carry over, and each test starts by clearing them.
inline FakeProcessMemory& SharedMemory() {
  static FakeProcessMemory memory;
  const std::uint8_t cleared = 0;
  memory.Put(kLoadedFlagOffset, cleared);
  memory.Put(kLoadedFlagAlternativeOffset, cleared);
  memory.failing.clear();
  memory.reads.clear();
  return memory;
}

inline std::string TypeOf(const NetMsg* message) {
  if (message->body) return message->body->value("type", "");
  auto found = message->params.find("type");
  return found == message->params.end() ? "" : found->second;
}

inline std::string Field(const NetMsg* message, const std::string& name) {
  auto found = message->params.find(name);
  return found == message->params.end() ? "<absent>" : found->second;
}

class TrackerTest : public testing::Test {
 protected:
  TrackerTest()
      : logPlatform({[] { return LocalTime{7, 9, 15, 3, 7}; },
                     [this](const std::string& message) { fatalNotices.push_back(message); }}),
        tracker(&app, &network, [this](std::chrono::milliseconds duration) {
          waits.push_back(duration);
          if (duringWait) duringWait();
        }) {
    app.key.Set(u"KEY-1");
    app.logged_in = true;
    tracker.process = std::make_unique<FakeGame>(memory);
    tracker.moduleBase = FakeProcessMemory::kBase;
  }

  bool PollWith(const Frame& frame) {
    Show(memory, frame, tracker.useAlternative);
    return tracker.Poll();
  }

  // The messages handed over and not yet answered, in the order they were handed over.
  std::vector<NetMsg*> Sent(const std::string& type) const {
    std::vector<NetMsg*> found;
    for (NetMsg* message : network.inFlight) {
      if (TypeOf(message) == type) found.push_back(message);
    }
    return found;
  }
  std::vector<std::string> SentTypes() const {
    std::vector<std::string> types;
    for (NetMsg* message : network.inFlight) types.push_back(TypeOf(message));
    return types;
  }

  // Takes the message back from the sink. False when it is not there.
  bool TakeBack(NetMsg* message) {
    auto& list = network.inFlight;
    const auto found = std::find(list.begin(), list.end(), message);
    if (found == list.end()) {
      ADD_FAILURE() << "a " << TypeOf(message) << " message that was not handed over";
      return false;
    }
    list.erase(found);
    return true;
  }

  // Answers the message as the service would (no reply: unreachable) and completes it the way
  // Pump does. True when the callback left it completed, false when it asked for another attempt.
  bool Answer(NetMsg* message, std::optional<nlohmann::json> reply) {
    if (!TakeBack(message)) return false;
    bool completed;
    {
      std::lock_guard guard(message->lock);
      message->done = true;  // the attempt is over
      if (reply) {
        message->reply = std::make_unique<nlohmann::json>(*reply);
        message->replied = true;
      }
      message->callback(message, &app);
      completed = message->done;
    }
    if (completed && message->onCompleted) message->onCompleted();
    delete message;
    return completed;
  }

  // Answers the only unanswered message of the type.
  bool AnswerOne(const std::string& type, std::optional<nlohmann::json> reply) {
    std::vector<NetMsg*> found = Sent(type);
    if (found.size() != 1) {
      ADD_FAILURE() << found.size() << " unanswered " << type << " messages, expected 1";
      return false;
    }
    return Answer(found.front(), std::move(reply));
  }

  static nlohmann::json Ok(const std::string& msg) { return {{"status", "ok"}, {"msg", msg}}; }
  static nlohmann::json Refused(const std::string& code) { return {{"status", "err"}, {"msg", code}}; }

  // Opens a session on the frame's scenario and lets the service name it.
  void Open(const Frame& frame, const std::string& id = "S1") {
    ASSERT_TRUE(PollWith(frame));
    ASSERT_TRUE(AnswerOne("new_session", Ok(id)));
    ASSERT_EQ(tracker.session.sessionId, id);
  }

  // Answers every "info" on its way with "ok", as a service that keeps up would.
  void AcceptInfo() {
    for (NetMsg* message : Sent("info")) Answer(message, Ok("info ok"));
  }

  std::string Log() const { return folder.ReadFile("error.log"); }

  ScopedWorkingFolder folder;
  std::vector<std::string> fatalNotices;
  ScopedLogHooks logPlatform;
  DataHandler app;
  RecordingSink network;  // deletes what is left in flight
  FakeProcessMemory& memory = SharedMemory();
  std::vector<std::chrono::milliseconds> waits;
  std::function<void()> duringWait;  // runs inside the pause of NewSession
  GameHandler tracker;
};

}  // namespace tracker_test
