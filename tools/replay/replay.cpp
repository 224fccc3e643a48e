#include "tools/replay/replay.h"

#include <memory>

#include "account/account.h"
#include "core/data_handler.h"
#include "gamelink/game_recording.h"
#include "tools/replay/recorded_game.h"
#include "tracking/game_handler.h"
#include "transport/answered_in_pump.h"
#include "transport/network_handler.h"
#include "wire/form_encoding.h"
#include "wire/record_kind.h"

namespace {

// Each poll hands over at most a few messages, and every Pump pass completes the ordered one on the
// wire and puts the next one there: far fewer passes than this empty the handler.
constexpr int kPassesAfterAPoll = 1000;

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

// A request as the replay prints it.
nlohmann::json LineOf(const ServiceRequest& request) {
  nlohmann::json line = nlohmann::json::object();
  if (request.contentType == "application/json") {
    const nlohmann::json body = nlohmann::json::parse(request.payload, nullptr, false);
    line["type"] = body.is_object() ? body.value("type", "") : "";
    line["json"] = body;
    return line;
  }
  const FormFields fields = DecodeForm(request.payload);
  const auto type = fields.find("type");
  line["type"] = type == fields.end() ? "" : type->second;
  nlohmann::json form = nlohmann::json::object();
  nlohmann::json hex = nlohmann::json::object();
  for (const auto& [name, value] : fields) {
    form[name] = value;
    if (!IsUtf8(value)) hex[name] = Hex(value);
  }
  line["form"] = form;
  if (!hex.empty()) line["form_hex"] = hex;
  return line;
}

std::string Printed(const nlohmann::json& line) {
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Answers like the local service: every request "ok" as soon as it is on the wire, a "new_session"
// with the replay's session name, and prints it.
std::optional<HttpsClient::Response> AnswerOk(const ServiceRequest& request, std::ostream& out) {
  const nlohmann::json line = LineOf(request);
  out << Printed(line) << '\n';
  const std::string type = line.value("type", "");
  const bool opensSession = KindNamed(type) == RecordKind::NewSession;
  const std::string msg = opensSession ? std::string(kReplaySession) : type + "_ok";
  HttpsClient::Response response;
  response.received = true;
  response.status = 200;
  response.body = nlohmann::json{{"status", "ok"}, {"msg", msg}}.dump();
  return response;
}

}  // namespace

std::string MessageLine(const ServiceRequest& request) { return Printed(LineOf(request)); }

bool ReplayRecording(const std::string& bytes, std::ostream& out, std::string& error) {
  const ParsedRecording recording = ParseRecording(bytes);

  DataHandler app;
  Account account;
  account.SetKey(Utf8ToWide(kReplayKey));
  account.LoginAccepted();  // the key counts as accepted: every record goes out in its turn
  // The program's own network handler, its requests answered on this thread.
  NetworkHandler network(&app, "https://replay.invalid",
                         std::make_unique<AnsweredInPump>(
                             [&out](const ServiceRequest& request) { return AnswerOk(request, out); }));
  network.Init();
  bool answered = true;
  {
    GameHandler tracker(&app, &account, &network, [](std::chrono::milliseconds) {});
    auto game = std::make_unique<RecordedGame>(recording.fills, recording.header.alternative);
    RecordedGame& recorded = *game;
    tracker.process = std::move(game);
    tracker.moduleBase = RecordedGame::kModuleBase;
    tracker.useAlternative = recording.header.alternative;
    // Every poll uses at least one fill, so this ends. The messages of each poll are answered before
    // the next (the program's loop pumps between its polls too).
    while (!recorded.Finished() && recorded.Mismatch().empty() && answered) {
      tracker.Poll();
      for (int pass = 0; pass < kPassesAfterAPoll && !network.AllCompleted(); ++pass) network.Pump();
      answered = network.AllCompleted();
    }
    out.flush();
    if (!recorded.Mismatch().empty()) {
      error = "the recording does not fit the tracker's reads: " + recorded.Mismatch();
      return false;
    }
  }
  if (!answered) {
    error = "messages were still waiting after " + std::to_string(kPassesAfterAPoll) + " passes of the network";
    return false;
  }
  if (!recording.error.empty()) {
    error = "byte " + std::to_string(recording.errorOffset) + ": " + recording.error;
    return false;
  }
  return true;
}
