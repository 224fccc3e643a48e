#pragma once
// What the service must receive from tools/scenarios/whole_run.txt, the demo's whole run: the
// session, the three stop records with every figure and graph point, the end. Shared by the
// whole-system tests that drive that run under different conditions.

#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

namespace system_test {

struct ExpectedStop {
  int station;
  int stopType;
  double dist;
  double maxSpeed;
  int limitMin;
  int limitMax;
  double overspeed;
  bool kinkyu;
  bool overrun;
  std::string arrive;
  std::string depart;
  std::vector<std::tuple<double, double, int>> graph;  // distance, speed, mascon
};

// One stop record as the local service recorded it, made under kSystemTestKey in `session`.
void ExpectStopRecord(const nlohmann::json& request, const ExpectedStop& expected, const std::string& session);

// The stop records of tools/scenarios/whole_run.txt, as the run writes them.
std::vector<ExpectedStop> WholeRunStops();

// The whole run arrived: "new_session", the three stop records and "end", in order, accepted, with
// the session's name filled in.
void ExpectTheWholeRun(const std::vector<nlohmann::json>& requests);

}  // namespace system_test
