// The stop record sent each time the station index of a tracked session advances, and the periodic
// progress report.

#include <memory>

#include "core/data_handler.h"
#include "server/messages.h"
#include "server/network_handler.h"
#include "tracking/game_handler.h"

void GameHandler::EventTeisha(std::int32_t stopType) {
  auto message = std::make_unique<NetMsg>(FormFields{}, Bind(&GameHandler::TeishaCallback));
  message->body = std::make_unique<nlohmann::json>(StopRecord(AccountKey(*app), session, stopType));
  network->Send(message.release(), true);

  // The next evaluation starts afresh; the stop graph stays until sampling starts for another
  // station index, so a record sent before a new point repeats the last graph.
  session.minStopDistance = 99999.0;
  session.maxSpeed = 0;
  session.overspeed = 0;
  session.kinkyu = false;
  session.overrun = false;
  session.speedLimitMin = 999;
  session.speedLimitMax = 0;
}

void GameHandler::SendInfo() {
  if (infoInFlight) return;  // at most one report on its way
  FormFields fields = InfoFields(AccountKey(*app), session.sessionId, session.stationIndex, session.minStopDistance);
  auto message = std::make_unique<NetMsg>(std::move(fields), Bind(&GameHandler::InfoCallback));
  infoInFlight = true;
  network->Send(message.release(), false);
}
