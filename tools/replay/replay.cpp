#include "tools/replay/replay.h"

#include <deque>
#include <memory>

#include "account/account.h"
#include "core/data_handler.h"
#include "gamelink/game_recording.h"
#include "transport/message_sink.h"
#include "tools/replay/recorded_game.h"
#include "tracking/game_handler.h"
#include "wire/record_kind.h"

namespace {

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool IsUtf8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

// Answers like the local service: every message "ok", each in its turn, after the poll that made it
// (the program's Pump runs between polls too).
class AnsweringService : public MessageSink {
 public:
  AnsweringService(DataHandler& data, std::ostream& output) : app(data), out(output) {}
  ~AnsweringService() override {
    for (NetMsg* message : waiting) delete message;
  }

  bool Send(NetMsg* message, bool) override {
    waiting.push_back(message);
    return true;
  }

  void AnswerAll() {
    while (!waiting.empty()) {
      std::unique_ptr<NetMsg> message(waiting.front());
      waiting.pop_front();
      {
        std::lock_guard guard(message->lock);
        const TurnDecision decision = message->onTurn ? message->onTurn(*message) : TurnDecision::Send;
        message->done = true;
        if (decision != TurnDecision::Send) {
          // Held or dropped: with the key accepted and every reply "ok" neither happens; neither is
          // sent, as the network handler would not send it.
          message->dropped = true;
        } else {
          out << MessageLine(*message) << '\n';
          const std::string type = message->body ? message->body->value("type", "") : Type(*message);
          const bool opensSession = KindOf(message->params, message->body.get()) == RecordKind::NewSession;
          const std::string msg = opensSession ? std::string(kReplaySession) : type + "_ok";
          message->reply = std::make_unique<nlohmann::json>(nlohmann::json{{"status", "ok"}, {"msg", msg}});
          message->replied = true;
          if (message->callback) message->callback(message.get(), &app);
        }
      }
    }
  }

  static std::string Type(const NetMsg& message) {
    const auto found = message.params.find("type");
    return found == message.params.end() ? "" : found->second;
  }

 private:
  DataHandler& app;
  std::ostream& out;
  std::deque<NetMsg*> waiting;
};

}  // namespace

std::string MessageLine(const NetMsg& message) {
  nlohmann::json line = nlohmann::json::object();
  if (message.body) {
    line["type"] = message.body->value("type", "");
    line["json"] = *message.body;
  } else {
    line["type"] = AnsweringService::Type(message);
    nlohmann::json form = nlohmann::json::object();
    nlohmann::json hex = nlohmann::json::object();
    for (const auto& [name, value] : message.params) {
      form[name] = value;
      if (!IsUtf8(value)) hex[name] = Hex(value);
    }
    line["form"] = form;
    if (!hex.empty()) line["form_hex"] = hex;
  }
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool ReplayRecording(const std::string& bytes, std::ostream& out, std::string& error) {
  const ParsedRecording recording = ParseRecording(bytes);

  DataHandler app;
  Account account;
  account.SetKey(Utf8ToWide(kReplayKey));
  account.LoginAccepted();  // the key counts as accepted: every record goes out in its turn
  AnsweringService service(app, out);
  {
    GameHandler tracker(&app, &account, &service, [](std::chrono::milliseconds) {});
    auto game = std::make_unique<RecordedGame>(recording.fills, recording.header.alternative);
    RecordedGame& recorded = *game;
    tracker.process = std::move(game);
    tracker.moduleBase = RecordedGame::kModuleBase;
    tracker.useAlternative = recording.header.alternative;
    // Every poll uses at least one fill, so this ends.
    while (!recorded.Finished() && recorded.Mismatch().empty()) {
      tracker.Poll();
      service.AnswerAll();
    }
    out.flush();
    if (!recorded.Mismatch().empty()) {
      error = "the recording does not fit the tracker's reads: " + recorded.Mismatch();
      return false;
    }
  }
  if (!recording.error.empty()) {
    error = "byte " + std::to_string(recording.errorOffset) + ": " + recording.error;
    return false;
  }
  return true;
}
