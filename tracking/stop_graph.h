#pragma once
// Spacing of the stop graph: the graph is densest close to the stop position, where the driver's
// braking decides the stop.

// The smallest fall in distance between two points at distance `distance`; 0 when the train is too
// far away (over 500) to sample at all.
double StopGraphStep(double distance);
