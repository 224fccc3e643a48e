#pragma once
// The per-poll update of a tracked session: the current figures, the extremes and fault marks that
// the next stop record reports, and the departure time of each station index when it first appears.

#include "gamelink/game_snapshot.h"
#include "tracking/session_state.h"

// Thresholds in the game's own units.
inline constexpr double kStandingBand = 0.001;  // below this speed the train counts as standing
inline constexpr double kOverrunMargin = -5.0;  // stop position passed by more than this: overrun
inline constexpr std::int32_t kOverspeedMargin = 5;  // above the limit by more than this: overspeed
inline constexpr double kEmergencyBrakeMinSpeed = 10.0;  // an emergency brake below this speed is no fault
inline constexpr std::int32_t kEmergencyNotch = -9;

// Folds one snapshot into the session. Throws only when memory runs out while a departure is noted;
// the fields already written keep their new values.
void UpdateFigures(SessionState& session, const GameSnapshot& snapshot);
