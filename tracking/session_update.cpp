// The per-poll update of a tracked session: the current figures, the extremes and fault marks the
// next stop record reports, and the departure time of each station index when it first appears.

#include <exception>

#include "core/display_text.h"
#include "tracking/game_handler.h"

namespace {

// Thresholds in the game's own units.
constexpr double kStandingBand = 0.001;   // below this the train counts as standing
constexpr double kOverrunMargin = -5.0;   // stop position passed by more than this: overrun
constexpr std::int32_t kOverspeedMargin = 5;
constexpr double kKinkyuMinSpeed = 10.0;  // an emergency brake below this is no fault
constexpr std::int32_t kEmergencyNotch = -9;

TimeOfDay ToTime(const std::array<std::int32_t, 3>& fields) { return {fields[0], fields[1], fields[2]}; }

}  // namespace

bool GameHandler::UpdateVar(GameSnapshot snapshot) {
  try {
    session.paused = snapshot.isPaused != 0;
    session.status = snapshot.isRunning != 0 ? SessionStatus::Running : SessionStatus::Stopped;
    session.speed = snapshot.speed;
    if (snapshot.speed > session.maxSpeed) session.maxSpeed = snapshot.speed;
    session.stationIndex = snapshot.stationIndex;
    session.mascon = snapshot.mascon;
    // Only a train that moves under power of its own closes in on the stop position.
    if (snapshot.isRunning != 0 && (snapshot.speed < -kStandingBand || snapshot.speed > kStandingBand)) {
      if (snapshot.stopDistance < session.minStopDistance) session.minStopDistance = snapshot.stopDistance;
    }
    session.clockTime = ToTime(snapshot.clockTime);
    session.departures.try_emplace(session.stationIndex, ToTime(snapshot.departureTime));

    // Limits past the stop position belong to the next section, not to this approach.
    if (snapshot.stopDistance > kOverrunMargin) {
      if (snapshot.speedLimit != 0 && snapshot.speedLimit < session.speedLimitMin) {
        session.speedLimitMin = snapshot.speedLimit;
      }
      if (snapshot.speedLimit > session.speedLimitMax) session.speedLimitMax = snapshot.speedLimit;
    }
    if (snapshot.mascon == kEmergencyNotch && snapshot.speed >= kKinkyuMinSpeed) session.kinkyu = true;
    // Widened so that a limit read from the game near the integer maximum cannot overflow.
    const double overspeedAt = static_cast<double>(static_cast<std::int64_t>(snapshot.speedLimit) + kOverspeedMargin);
    if (snapshot.speedLimit > 0 && snapshot.speed > overspeedAt && snapshot.speed > session.overspeed) {
      session.overspeed = snapshot.speed;
    }
    if (snapshot.stopDistance < kOverrunMargin) session.overrun = true;
    return true;
  } catch (const std::exception& error) {
    errorText = u"UpdateVar: " + DisplayText(error.what());
    return false;
  } catch (...) {
    errorText = u"UpdateVar: 不明なエラー";
    return false;
  }
}
