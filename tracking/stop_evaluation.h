#pragma once
// The evaluation of one approach: the figures its stop record reports, and the fresh start of the
// next evaluation once the record has gone.

#include <cstdint>

#include "wire/stop_figures.h"
#include "tracking/session_state.h"

// The stop record of the session's current station index (the one just reached). `stopType` is 0
// when the run flag was clear in the poll that saw the advance, 1 when it was set.
StopFigures StopFiguresOf(const SessionState& session, std::int32_t stopType);

// Puts the extremes and fault marks back for the next approach. The stop graph, its station, the
// departures and the current figures stay: a record sent before a new point repeats the last graph.
void StartNextEvaluation(SessionState& session);
