#pragma once
// Drives a GameHandler the way the main loop does, with the game's memory as a byte buffer and the
// real NetworkHandler, whose requests go to a service the test answers by hand on this thread: each
// message the tracker hands over can be looked at, and answered as the service would once its
// request is on the wire; the answer comes back in the next Pump.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "account/account.h"
#include "core/data_handler.h"
#include "core/log.h"
#include "gamelink/game_snapshot.h"
#include "platform/game_process.h"
#include "transport/answered_in_pump.h"
#include "transport/network_handler.h"
#include "tests/support/fake_process_memory.h"
#include "tests/support/https_test_server.h"
#include "tests/support/temp_folder.h"
#include "tracking/game_handler.h"
#include "wire/record_kind.h"

// Failure messages name a kind by its "type".
inline void PrintTo(RecordKind kind, std::ostream* out) { *out << KindName(kind); }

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
  memory.partial.clear();
  memory.calls.clear();
  return memory;
}

inline std::string Field(const NetMsg* message, const std::string& name) {
  auto found = message->params.find(name);
  return found == message->params.end() ? "<absent>" : found->second;
}

// Hands every message on to the network handler and notes how it was handed over, except that it
// can refuse the hand-overs of a kind by throwing, as a sink that cannot take a message would.
class RefusingSink : public MessageSink {
 public:
  explicit RefusingSink(MessageSink& next) : next(next) {}
  bool Send(std::unique_ptr<NetMsg> message, bool takeNextPlace) override {
    if (refuse && KindOf(message->params, message->body.get()) == refuse) {
      throw std::runtime_error(std::string(KindName(*refuse)) + " refused");
    }
    // A message freed since may have left its address to this one: the note is the latest hand-over's.
    if (takeNextPlace) {
      ordered.insert(message.get());
    } else {
      ordered.erase(message.get());
    }
    return next.Send(std::move(message), takeNextPlace);
  }
  // Handed over to take its place in the ordered stream.
  bool HandedOverOrdered(const NetMsg* message) const { return ordered.count(message) > 0; }

  std::optional<RecordKind> refuse;  // the kind whose hand-over throws; none: none

 private:
  MessageSink& next;
  std::set<const NetMsg*> ordered;
};

class TrackerTest : public testing::Test {
 protected:
  // A bound for the Pump passes that bring a message's request on the wire: each pass either moves
  // the ordered stream on or changes nothing, so a few suffice when things are as they should be.
  static constexpr int kPasses = 100;

  TrackerTest()
      : logPlatform({[] { return LocalTime{7, 9, 15, 3, 7}; },
                     [this](const std::string& message) { fatalNotices.push_back(message); }}),
        network(&app, "https://service.test", AnsweredByTheTest(), RecordedRetryWaits()),
        sink(network),
        tracker(&app, &account, &sink, [this](std::chrono::milliseconds duration) {
          waits.push_back(duration);
          if (duringWait) duringWait();
        }) {
    network.Init();
    account.SetKey(u"KEY-1");
    account.LoginAccepted();
    tracker.process = std::make_unique<FakeGame>(memory);
    tracker.moduleBase = FakeProcessMemory::kBase;
  }
  bool PollWith(const Frame& frame) {
    Show(memory, frame, tracker.useAlternative);
    return tracker.Poll();
  }

  // The messages of the kind handed over and not yet completed, in the order they were handed over.
  std::vector<NetMsg*> Sent(RecordKind kind) const {
    std::vector<NetMsg*> found;
    for (const std::unique_ptr<NetMsg>& message : network.inFlight) {
      if (TypeOf(*message) == KindName(kind)) found.push_back(message.get());
    }
    return found;
  }
  // The kinds of all of them, in that order (the tracker sends no message without one).
  std::vector<RecordKind> SentKinds() const {
    std::vector<RecordKind> kinds;
    for (const std::unique_ptr<NetMsg>& message : network.inFlight) {
      const std::optional<RecordKind> kind = KindOf(message->params, message->body.get());
      if (kind) {
        kinds.push_back(*kind);
      } else {
        ADD_FAILURE() << "a message without a kind: " << TypeOf(*message);
      }
    }
    return kinds;
  }
  bool NothingSent() const { return network.inFlight.empty(); }
  bool InFlight(const NetMsg* message) const {
    return std::any_of(network.inFlight.begin(), network.inFlight.end(),
                       [&](const std::unique_ptr<NetMsg>& held) { return held.get() == message; });
  }
  // An unordered message goes at once; an ordered one once Pump has given it its turn.
  static bool LetGo(const NetMsg* message) { return message->sequence == -1 || message->released; }

  // What a Pump pass makes of an ordered message: let go to the service, held in its place, or
  // completed without being sent.
  enum class Turn { LetGo, Held, Dropped };
  Turn PumpAndSee(NetMsg* message) {
    network.Pump();
    if (!InFlight(message)) return Turn::Dropped;  // deleted: not looked at
    return LetGo(message) ? Turn::LetGo : Turn::Held;
  }

  // The request on the wire, as the service sees it; none while no request may go.
  std::optional<test_https::RecordedRequest> RequestOnTheWire() const {
    const ServiceRequest* request = service->OnTheWire();
    if (request == nullptr) return std::nullopt;
    return AsReceived(*request);
  }

  // Answers the message as the service would (no reply: the service cannot be reached) once Pump
  // has put its request on the wire; the Pump after that brings the answer back. True when that left
  // the message completed, false when its callback asked for another attempt. A report on the wire
  // before it is accepted first, as a service that keeps up would.
  bool Answer(NetMsg* message, std::optional<nlohmann::json> reply) {
    const std::string type = TypeOf(*message);
    std::optional<test_https::RecordedRequest> onTheWire;
    for (int pass = 0;; ++pass) {
      if (!InFlight(message)) {
        ADD_FAILURE() << "a " << type << " message that is not in flight";
        return false;
      }
      const std::optional<test_https::RecordedRequest> request = RequestOnTheWire();
      if (request && request->Type() == type && LetGo(message)) {
        onTheWire = request;
        break;
      }
      const std::string info(KindName(RecordKind::Info));
      if (request && request->Type() == info && type != info && Sent(RecordKind::Info).size() == 1) {
        Answer(Sent(RecordKind::Info)[0], Ok("info ok"));
        continue;
      }
      if (pass == kPasses) {
        ADD_FAILURE() << "the " << type << " message never reached the service; in flight: "
                      << testing::PrintToString(SentKinds());
        return false;
      }
      network.Pump();
    }
    HttpsClient::Response response;
    if (reply) {
      response.received = true;
      response.status = 200;
      response.body = reply->dump();
    } else {
      response.failure = "the service cannot be reached";
    }
    if (onAnswer) onAnswer(*onTheWire);
    answer = response;
    network.Pump();
    EXPECT_FALSE(answer.has_value()) << "the " << type << " request was not answered";
    answer.reset();
    return !InFlight(message);
  }

  // Answers the only unanswered message of the kind.
  bool AnswerOne(RecordKind kind, std::optional<nlohmann::json> reply) {
    std::vector<NetMsg*> found = Sent(kind);
    if (found.size() != 1) {
      ADD_FAILURE() << found.size() << " unanswered " << KindName(kind) << " messages, expected 1";
      return false;
    }
    return Answer(found.front(), std::move(reply));
  }

  static nlohmann::json Ok(const std::string& msg) { return {{"status", "ok"}, {"msg", msg}}; }
  static nlohmann::json Refused(const std::string& code) { return {{"status", "err"}, {"msg", code}}; }

  // Opens a session on the frame's scenario and lets the service name it.
  void Open(const Frame& frame, const std::string& id = "S1") {
    ASSERT_TRUE(PollWith(frame));
    ASSERT_TRUE(AnswerOne(RecordKind::NewSession, Ok(id)));
    ASSERT_EQ(tracker.SessionName(), id);
  }

  // Answers the "info" on its way with "ok", as a service that keeps up would, unless another
  // message is on the wire before it.
  void AcceptInfo() {
    for (int pass = 0; pass < kPasses && Sent(RecordKind::Info).size() == 1; ++pass) {
      if (const std::optional<test_https::RecordedRequest> request = RequestOnTheWire()) {
        if (request->Type() == KindName(RecordKind::Info)) Answer(Sent(RecordKind::Info)[0], Ok("info ok"));
        return;
      }
      network.Pump();
    }
  }

  std::string Log() const { return folder.ReadFile("error.log"); }

  // Told of each request as it is answered, in the order the service answers them.
  std::function<void(const test_https::RecordedRequest&)> onAnswer;

  ScopedWorkingFolder folder;
  std::vector<std::string> fatalNotices;
  ScopedLogHooks logPlatform;
  DataHandler app;
  Account account;
  std::vector<std::chrono::milliseconds> retryWaits;  // the backoffs the handler chose; none is kept
  AnsweredInPump* service = nullptr;                  // the handler's carrier, owned by it
  std::optional<HttpsClient::Response> answer;        // for the request on the wire at the next Pump
  NetworkHandler network;
  RefusingSink sink;
  FakeProcessMemory& memory = SharedMemory();
  std::vector<std::chrono::milliseconds> waits;
  std::function<void()> duringWait;  // runs inside the pause of NewSession
  GameHandler tracker;

 private:
  // A request as the service receives it.
  static test_https::RecordedRequest AsReceived(const ServiceRequest& request) {
    test_https::RecordedRequest received;
    received.method = "POST";
    received.path = request.path;
    received.headers = {{"Content-Type", request.contentType}};
    received.body = request.payload;
    return received;
  }

  std::unique_ptr<RequestCarrier> AnsweredByTheTest() {
    auto carrier = std::make_unique<AnsweredInPump>([this](const ServiceRequest&) {
      std::optional<HttpsClient::Response> given = std::move(answer);
      answer.reset();
      return given;
    });
    service = carrier.get();
    return carrier;
  }
  NetworkHandler::Seams RecordedRetryWaits() {
    NetworkHandler::Seams seams;
    seams.retryDelay = [this](std::chrono::milliseconds backoff) {
      retryWaits.push_back(backoff);
      return std::chrono::milliseconds(0);
    };
    return seams;
  }
};

}  // namespace tracker_test
