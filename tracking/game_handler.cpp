#include "tracking/game_handler.h"

#include <exception>
#include <memory>
#include <thread>

#include "core/data_handler.h"
#include "core/display_text.h"
#include "core/log.h"
#include "gamelink/line_catalogue.h"
#include "server/messages.h"
#include "server/network_handler.h"

namespace {

// The game settles its variables after loading a scenario; the second reading waits this long.
constexpr std::chrono::milliseconds kNewSessionPause{1000};

// The game stores 0 or 1. Any other byte counts as loaded: compared raw it would disagree with the
// session on every poll and open a new session each time.
bool IsLoaded(const GameSnapshot& snapshot) { return snapshot.isLoaded != 0; }

}  // namespace

GameHandler::WaitFunction GameHandler::SleepWait() {
  return [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
}

GameHandler::GameHandler(DataHandler* dataHandler, NetworkHandler* networkHandler, WaitFunction waitFunction)
    : network(networkHandler), app(dataHandler), wait(std::move(waitFunction)) {}

ReplyCallback GameHandler::Bind(Callback callback) {
  return [this, callback, serial = sessionSerial](NetMsg* message, DataHandler* dataHandler) {
    (this->*callback)(message, dataHandler, serial);
  };
}

void GameHandler::ResetSession() {
  session = SessionState{};
  ++sessionSerial;
}

bool GameHandler::Poll() {
  --infoCountdown;
  GameSnapshot snapshot;
  try {
    if (!TakeSnapshot(process.get(), snapshot, moduleBase, useAlternative)) return false;

    const bool loaded = IsLoaded(snapshot);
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
    if (session.halted) return false;
    // Until the service has named the session, `previous` stays as NewSession left it, so an
    // advance made meanwhile is still seen once the session is open.
    if (session.sessionId.empty()) return true;

    if (!UpdateVar(snapshot)) return false;
    if (session.stationIndex > previous.stationIndex) {
      EventTeisha(session.status == SessionStatus::Stopped ? 0 : 1);
    } else if (session.stationIndex < previous.stationIndex) {
      NewSession(snapshot);  // the run was restarted from an earlier station
      return true;
    }
    EventStopGraph();
    if (infoCountdown <= 0) {
      SendInfo();
      infoCountdown = 2 * infoInterval;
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

  session.lineId = snapshot.lineId;
  session.trainNum = snapshot.trainNum;
  session.minStopDistance = 999999.0;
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
  auto message = std::make_unique<NetMsg>(
      NewSessionFields(AccountKey(*app), app->app_version, line, session.trainNum, session.stationIndex),
      Bind(&GameHandler::NewSessionCallback));
  network->Send(message.release(), true);
  previous = snapshot;
}

void GameHandler::EndSession() {
  // A session the service never opened has nothing to end.
  if (session.sessionId.empty()) return;
  auto message = std::make_unique<NetMsg>(EndFields(AccountKey(*app), session.sessionId),
                                          Bind(&GameHandler::EndCallback));
  network->Send(message.release(), true);
  ResetSession();
  previous = GameSnapshot{};
}
