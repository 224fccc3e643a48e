#pragma once
// The stop graph: distance, speed and master controller sampled during the approach to the stop
// position, densest close to it, where the driver's braking decides the stop.

#include "tracking/session_state.h"

// Farther from the stop position than this, nothing is sampled.
inline constexpr double kStopGraphRange = 500;

// The smallest fall in distance between two points at distance `distance`; 0 when the train is too
// far away to sample at all.
double StopGraphStep(double distance);

// Adds a point for the session's smallest stop distance when the train has come close enough since
// the last one; a graph of another station index is started afresh. Throws only when memory runs out.
void SampleStopGraph(SessionState& session);
