#include "tracking/run_record_text.h"

#include <cmath>

#include "core/number_text.h"
#include "tracking/session_state.h"

namespace {

std::string TwoDigits(std::int32_t value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// A timetable's hours may go past 24 (a train after midnight); minutes and seconds stay below 60.
// The fresh clock of a session (-1) and anything the game could not mean is no time.
std::string TimeText(const TimeOfDay& time) {
  if (time.hour < 0 || time.hour > 99 || time.minute < 0 || time.minute > 59 || time.second < 0 || time.second > 59) {
    return "";
  }
  return std::to_string(time.hour) + ":" + TwoDigits(time.minute) + ":" + TwoDigits(time.second);
}

std::string NumberText(double value, int decimals) { return std::isfinite(value) ? FixedText(value, decimals) : ""; }

}  // namespace

std::string RunHeadingText(const RunEntry& run) {
  return run.line + "\u3000" + run.train + "\u3000" + run.startedText;
}

std::vector<std::string> StopRowTexts(const StopFigures& stop) {
  // The smallest distance starts far above any real one and stays there when the train never moved
  // under its own power towards the stop position.
  const bool measured = std::isfinite(stop.dist) && stop.dist < kStopDistanceAfterStopRecord;
  return {
      std::to_string(stop.station),
      TimeText(stop.arrive),
      stop.depart ? TimeText(*stop.depart) : "",
      measured ? FixedText(stop.dist, 2) : "",
      NumberText(stop.maxSpeed, 1),
      stop.overspeed > 0 ? NumberText(stop.overspeed, 1) : "",
      stop.kinkyu ? "あり" : "",
      stop.overrun ? "あり" : "",
  };
}
