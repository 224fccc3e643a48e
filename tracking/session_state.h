#pragma once
// The driving session the tracker keeps: its stage, its line and train, the running figures that the
// next stop record reports, the departure times noted per station and the stop graph of the approach.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "wire/stop_figures.h"  // TimeOfDay, StopGraphSample

enum class SessionStatus : std::int32_t {
  Menu = 1,     // no scenario is tracked
  Loaded = 2,   // a session is being opened
  Running = 3,  // the game's run flag was set at the last update
  Stopped = 4,  // the game's run flag was clear at the last update
};

// The smallest stop distance before anything has been measured: the first value in a new session,
// the second after a stop record. Both are part of the record format the service receives ("dist"
// of "info" and "stop"), so they stay exactly these; tests pin both.
inline constexpr double kStopDistanceAtNewSession = 999999.0;
inline constexpr double kStopDistanceAfterStopRecord = 99999.0;
// The lowest speed limit before any has been seen; above every limit the game uses.
inline constexpr std::int32_t kNoSpeedLimitSeen = 999;

struct SessionState {
  bool halted = false;
  std::string sessionId;  // the service's identifier; empty until it has opened the session
  SessionStatus status = SessionStatus::Menu;
  bool paused = false;
  std::string lineId;
  std::string trainNum;  // the game's bytes, NULs included
  std::int32_t stationIndex = 0;
  double minStopDistance = 0;
  double speed = 0;
  double maxSpeed = 0;
  std::int32_t speedLimitMax = 0;
  std::int32_t speedLimitMin = kNoSpeedLimitSeen;
  double overspeed = 0;
  // 緊急 ("emergency"): the emergency brake was applied at speed since the last stop record.
  bool kinkyu = false;
  bool overrun = false;
  std::int32_t mascon = 0;
  TimeOfDay clockTime{-1, -1, -1};
  std::map<std::int32_t, TimeOfDay> departures;  // station index -> departure time when first seen
  std::int32_t graphStation = -1;                // the station index `stopGraph` belongs to
  std::vector<StopGraphSample> stopGraph;        // oldest point first
  // The station index whose stop record has been handed over, so that one advance gives one record
  // even when the poll that sent it fails afterwards; -1 none.
  std::int32_t recordedStation = -1;
};

// The four lines of the "GAME" section of a log entry.
std::vector<std::string> DumpLines(const SessionState& session);
