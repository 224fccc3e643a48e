#include "tracking/game_handler.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include "core/data_handler.h"
#include "core/display_text.h"
#include "core/log.h"
#include "gamelink/line_catalogue.h"
#include "transport/message_sink.h"
#include "account/account.h"
#include "account/login.h"
#include "wire/messages.h"
#include "wire/reply.h"
#include "tracking/error_check.h"
#include "tracking/run_continuation.h"
#include "tracking/session_update.h"
#include "tracking/status_text.h"
#include "tracking/stop_evaluation.h"
#include "tracking/stop_graph.h"

namespace {

// How a refusal's log entry counts the records it cost; nothing when none.
std::string DroppedText(int records) {
  return records > 0 ? std::to_string(records) + " records of the session dropped" : std::string();
}

// The game settles its variables after loading a scenario; the second reading waits this long.
constexpr std::chrono::milliseconds kNewSessionPause{1000};

// "info" goes out every (this many) x infoInterval tracking polls.
constexpr std::int32_t kPollsPerInfoInterval = 2;

// The game stores 0 or 1. Any other byte counts as loaded: compared raw it would disagree with the
// session on every poll and open a new session each time.
bool IsLoaded(const GameSnapshot& snapshot) { return snapshot.isLoaded != 0; }

}  // namespace

GameHandler::WaitFunction GameHandler::SleepWait() {
  return [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
}

GameHandler::GameHandler(DataHandler* dataHandler, Account* heldAccount, MessageSink* messageSink,
                         WaitFunction waitFunction, Outbox* outbox)
    : network(messageSink),
      app(dataHandler),
      account(heldAccount),
      records(heldAccount, messageSink, outbox),
      wait(std::move(waitFunction)) {
  records.Listen([this](const RecordEvent& event) { RecordAnswered(event); });
}

void GameHandler::RunOver(std::uint64_t serial) {
  if (onRunOver) onRunOver(serial);
}

void GameHandler::ResetSession() {
  RunOver(sessionSerial);
  session = SessionState{};
  sessionKey.clear();
  sessionKeyRefused = false;
  ++sessionSerial;
  records.ForgetSettledSessions(sessionSerial);
}

void GameHandler::SendOrdered(FormFields fields, RecordKind kind, const std::string& key,
                              std::unique_ptr<nlohmann::json> body) {
  auto message = std::make_unique<NetMsg>(std::move(fields), nullptr);  // the records answer it
  message->body = std::move(body);
  records.Send(std::move(message), sessionSerial, kind, key);
}

void GameHandler::HandOverOutbox() { records.Restore(account->key()); }

void GameHandler::StartLogin() {
  const std::string key = account->key();
  HandOverOutbox();  // the records waiting for this key go before any new one
  auto check = std::make_unique<NetMsg>(KeycheckFields(key), [this, key](NetMsg* message, DataHandler* dataHandler) {
    KeycheckReplied(message, dataHandler, key);
  });
  network->Send(std::move(check), false);
}

void GameHandler::KeycheckReplied(NetMsg* message, DataHandler* dataHandler, const std::string& key) {
  if (account->key() != key) {
    // The key was taken back (refused by a late reply) while its check was on its way: the reply
    // says nothing about the login of the key held now, and a check without a reply is not tried
    // again. A refusal still drops what was made under that key.
    if (ReadKeycheckAnswer(message->usableReply()) == KeycheckAnswer::KeyRejected) KeyRefused(key);
    return;
  }
  switch (LoginCallback(message, dataHandler, account)) {
    case KeycheckOutcome::Accepted:
      records.KeyAccepted(key);
      return;
    case KeycheckOutcome::KeyRejected:
      KeyRefused(key);
      return;
    case KeycheckOutcome::NoReply:
    case KeycheckOutcome::Failed:
      // Says nothing about the key: what was made under it waits for it.
      return;
  }
}

void GameHandler::KeyRefused(const std::string& key) {
  if (key.empty()) return;
  records.KeyRefused(key);
  if (sessionKey != key) return;
  session.halted = true;
  sessionKeyRefused = true;
  RunOver(sessionSerial);
}

void GameHandler::LogOutRefusedKey(const std::string& refused) {
  if (!refused.empty() && account->key() == refused) {
    // With the key gone the main loop brings the login window back; the next key typed starts a
    // login of its own, also when a check of the refused key is still on its way.
    account->KeyRefused();
  }
  KeyRefused(refused);
}

void GameHandler::GameClosed() {
  mayContinueRun = false;
  RunOver(sessionSerial);
}

bool GameHandler::Poll() {
  --infoCountdown;
  GameSnapshot snapshot;
  try {
    if (!TakeSnapshot(process.get(), snapshot, moduleBase, useAlternative)) return false;

    const bool loaded = IsLoaded(snapshot);
    if (!loaded) mayContinueRun = false;  // the game's menu: whatever ran before has ended
    const bool tracked = session.status > SessionStatus::Menu;
    if (loaded != IsLoaded(previous) || tracked != loaded) {
      if (loaded) {
        NewSession(snapshot);
      } else {
        EndSession();
      }
      return true;
    }
    if (!loaded) {
      previous = snapshot;
      return true;
    }
    // Another line or train is another run; the old session is left without "end".
    if (snapshot.lineId != previous.lineId || snapshot.trainNum != previous.trainNum) {
      NewSession(snapshot);
      return true;
    }
    // So is a run restarted from an earlier station, also when the session is halted or the
    // service has not named it yet.
    if (snapshot.stationIndex < previous.stationIndex) {
      NewSession(snapshot);
      return true;
    }
    // A run whose key the service refused is over: nothing of it is tracked or sent any more, which
    // is no failure of tracking under the key held now. Its next run is a new session.
    if (session.halted && sessionKeyRefused) {
      previous = snapshot;
      return true;
    }
    if (session.halted) return false;

    if (!UpdateVar(snapshot)) return false;
    // The poll that sent a record may have failed after it; the advance is then seen again.
    if (session.stationIndex > previous.stationIndex && session.stationIndex != session.recordedStation) {
      EventTeisha(session.status == SessionStatus::Stopped ? 0 : 1);
    }
    EventStopGraph();
    // A progress report needs the session's name, and goes only under its own accepted key.
    if (infoCountdown <= 0 && !session.sessionId.empty() && account->logged_in() && account->key() == sessionKey) {
      SendInfo();
      infoCountdown = kPollsPerInfoInterval * infoInterval;
    }
    previous = snapshot;
    return true;
  } catch (const std::exception& error) {
    errorText = DisplayText(error.what());
    WriteLog(LogError, std::string(error.what()), DumpGame | DumpSnap, nullptr, &session, &snapshot);
    return false;
  } catch (...) {
    errorText = u"不明なエラー";
    WriteLog(LogError, std::string("Poll: unknown error"), DumpGame | DumpSnap, nullptr, &session, &snapshot);
    return false;
  }
}

void GameHandler::NewSession(GameSnapshot& snapshot) {
  wait(kNewSessionPause);
  ResetSession();
  session.status = SessionStatus::Loaded;

  if (!TakeSnapshot(process.get(), snapshot, moduleBase, useAlternative)) {
    session.halted = true;
    WriteLog(LogError, std::string("TakeSnapshot"), DumpSnap, nullptr, nullptr, &snapshot);
    return;
  }
  if (!IsLoaded(snapshot)) return;
  const bool firstRun = std::exchange(mayContinueRun, false);

  session.lineId = snapshot.lineId;
  session.trainNum = snapshot.trainNum;
  session.minStopDistance = kStopDistanceAtNewSession;
  session.stationIndex = snapshot.stationIndex;
  // The status line shows these texts later; refuse the session here, before anything is sent, if
  // they are not UTF-8 (the conversion throws and Poll reports its text).
  std::int32_t line = 0;
  const bool knownLine = LineNumber(session.lineId, line);
  Utf8ToWide(session.trainNum);
  if (!knownLine) Utf8ToWide(session.lineId);

  session.paused = snapshot.isPaused != 0;
  session.status = snapshot.isRunning != 0 ? SessionStatus::Running : SessionStatus::Stopped;

  if (!knownLine) {
    ErrorCheck("soft_line_id_not_found", nullptr, session, &snapshot);
    previous = snapshot;
    return;
  }
  sessionKey = account->key();
  if (firstRun && continuation != nullptr && continuation->Continue(records, sessionSerial, sessionKey, line, session)) {
    previous = snapshot;
    return;
  }
  SendOrdered(NewSessionFields(sessionKey, app->app_version, line, session.trainNum, session.stationIndex),
              RecordKind::NewSession, sessionKey);
  previous = snapshot;
}

void GameHandler::EndSession() {
  // A session that was never offered to the service, or that it refused, has nothing to end. One
  // whose "new_session" is still on its way is ended behind it.
  if (!records.Offered(sessionSerial)) {
    // A refused train stays refused until another one is loaded; a refused key does not make the
    // train refused: under the next key its next run is a new session.
    if (!sessionKeyRefused) return;
  } else {
    SendOrdered(EndFields(sessionKey, session.sessionId), RecordKind::End, sessionKey);
  }
  ResetSession();
  previous = GameSnapshot{};
}

bool GameHandler::UpdateVar(GameSnapshot snapshot) {
  try {
    UpdateFigures(session, snapshot);
    return true;
  } catch (const std::exception& error) {
    errorText = u"UpdateVar: " + DisplayText(error.what());
    return false;
  } catch (...) {
    errorText = u"UpdateVar: 不明なエラー";
    return false;
  }
}

void GameHandler::EventTeisha(std::int32_t stopType) {
  SendOrdered(FormFields{}, RecordKind::Stop, sessionKey,
              std::make_unique<nlohmann::json>(StopRecord(sessionKey, StopFiguresOf(session, stopType))));
  session.recordedStation = session.stationIndex;
  StartNextEvaluation(session);
}

void GameHandler::EventStopGraph() {
  try {
    SampleStopGraph(session);
  } catch (const std::exception& error) {
    WriteLog(LogError, std::string("EventStopGraph: ") + error.what(), DumpGame, nullptr, &session);
  }
}

void GameHandler::SendInfo() {
  if (infoInFlight) return;  // at most one report on its way
  FormFields fields = InfoFields(sessionKey, session.sessionId, session.stationIndex, session.minStopDistance);
  auto message = std::make_unique<NetMsg>(
      std::move(fields), [this, serial = sessionSerial, key = sessionKey](NetMsg* answered, DataHandler* dataHandler) {
        InfoCallback(answered, dataHandler, serial, key);
      });
  infoInFlight = true;
  network->Send(std::move(message), false);
}

WideString GameHandler::StatusText() const { return ::StatusText(session); }

StopFigures GameHandler::FiguresSoFar() const {
  return StopFiguresOf(session, session.status == SessionStatus::Stopped ? 0 : 1);
}

void GameHandler::ErrorCheck(std::string code, NetMsg* message, const SessionState& record,
                             const GameSnapshot* snapshot, int droppedRecords) {
  if (code == "key_fail") {
    // The current session's messages are all made under its key.
    LogOutRefusedKey(sessionKey);
    session.halted = true;
    return;
  }
  WideString text = ErrorCodeText(code, session.lineId);
  if (!text.empty()) {
    errorText = std::move(text);
  } else if (errorText.empty()) {
    errorText = kGeneralErrorText;  // an earlier, more telling text stays
  }
  session.halted = true;
  WriteLog(LogError, (code.empty() ? std::string("ErrorCheck unknown") : code) + ": " + DroppedText(droppedRecords),
           DumpGame | DumpRec | DumpSnap, message, &record, snapshot);
}

// The answers. "info"'s callback runs on the main thread inside Pump; so do the kept records'
// events of an answer. Every message is bound to the session it was sent for
// (`serial`): an answer that arrives after that session has been replaced (a late "ok" to an earlier
// "new_session", a late error to a stop record of an ended session) changes nothing of the session
// that is current now. A refusal, or a reply without the "msg" it needs, goes to ErrorCheck with its
// code (empty when unreadable).

void GameHandler::RefusedReply(std::string code, NetMsg* message, std::uint64_t serial, const std::string& key,
                               int droppedRecords) {
  if (serial == sessionSerial && key == sessionKey) {
    ErrorCheck(std::move(code), message, session, nullptr, droppedRecords);
    return;
  }
  if (code == "key_fail") {
    // The key belongs to the account, not to the session: it is refused for every session made
    // under it.
    LogOutRefusedKey(key);
    return;
  }
  WriteLog(LogError, (code.empty() ? std::string("ErrorCheck unknown") : code) + ": reply to an ended session" +
               (droppedRecords > 0 ? ", " + DroppedText(droppedRecords) : std::string()),
           DumpRec, message);
}

void GameHandler::RecordAnswered(const RecordEvent& event) {
  switch (event.kind) {
    case RecordEvent::Kind::Accepted:
      if (event.record == RecordKind::NewSession && event.session == sessionSerial) session.sessionId = event.sessionName;
      return;
    case RecordEvent::Kind::Refused:
      RefusedReply(event.code, event.message, event.session, event.key, event.droppedBehind);
      return;
    case RecordEvent::Kind::Made:
    case RecordEvent::Kind::Restored:
    case RecordEvent::Kind::Dropped:
      return;
  }
}

void GameHandler::InfoCallback(NetMsg* message, DataHandler*, std::uint64_t serial, const std::string& key) {
  infoInFlight = false;
  const Answer answer = ReadInfoAnswer(ParseReply(message->usableReply()));
  // A lost report is not sent again: the next one carries newer figures.
  if (answer.outcome == Answer::NoReply) return;
  if (answer.outcome == Answer::Accepted) {
    // Accepted reports bring the period back down to two polls, refused ones stretch it.
    infoInterval = std::max(infoInterval - 1, 1);
    return;
  }
  ++infoInterval;
  RefusedReply(answer.code, message, serial, key);
}
