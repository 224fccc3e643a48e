// A run recorded by the program under Wine and played again: replaying the recording with the replay
// tool prints the ordered records the local service received, and the fake-game scenario written
// from it, driven under Wine, brings the same records to the service once more.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/system/system_fixture.h"
#include "tools/local_service/records.h"
#include "tools/local_service/service.h"
#include "tools/replay/replay.h"

namespace {

using namespace system_test;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;


int AcceptedInfos(const std::vector<json>& requests) {
  return static_cast<int>(std::count_if(requests.begin(), requests.end(), [](const json& request) {
    return Type(request) == "info" && Accepted(request);
  }));
}

// A request the service received, in the form the replay prints a message, with the key and the
// session's name replaced by the replay's stand-ins.
std::string AsReplayLine(const json& request) {
  json line = json::object();
  line["type"] = Type(request);
  if (request.contains("json")) {
    json body = request["json"];
    if (body.contains("key")) body["key"] = kReplayKey;
    if (body.contains("session")) body["session"] = kReplaySession;
    line["json"] = body;
  } else {
    json form = request["form"];
    if (form.contains("key")) form["key"] = kReplayKey;
    if (form.contains("session")) form["session"] = kReplaySession;
    line["form"] = form;
    if (request.contains("form_hex")) line["form_hex"] = request["form_hex"];
  }
  return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

class RecordedRun : public SystemTest {
 protected:
  // The local service, the program in `workFolder` (recording or not) and the fake game playing
  // `scenario`; returns once the service has accepted the run's "end".
  void DriveRun(const fs::path& workFolder, bool record, const std::string& scenario) {
    work = workFolder;
    fs::create_directories(work);
    ASSERT_NO_FATAL_FAILURE(StartService({}, {}, 300));
    ASSERT_NO_FATAL_FAILURE(StartProgram({.recordGameData = record}));
    ASSERT_NO_FATAL_FAILURE(StartGame(scenario));
    ASSERT_TRUE(WaitFor(HasAccepted("end"), 150s)) << "no end within 150 s";
  }

  // Runs the replay tool and waits for it: its exit code (-1 on time-out) and its output lines.
  std::pair<int, std::vector<std::string>> Replay(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{REPLAY_TOOL};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Child replay(argv, folder.string(), (folder / "replay-stderr.txt").string());
    const std::optional<int> code = replay.Wait(60s);
    return {code.value_or(-1), replay.Lines()};
  }
};

TEST_F(RecordedRun, ReplaysAsTheServiceReceivedItAndItsScenarioDrivesTheSameRecords) {
  // The recorded run: the whole run of the demo, with recording on.
  const fs::path recordedFolder = folder / "recorded";
  ASSERT_NO_FATAL_FAILURE(DriveRun(recordedFolder, true, ThePaths().Scenario("whole_run.txt")));

  // One file per attach, named by the local date and time. The game ends a few seconds after the
  // run: then the program writes the rest and the file replays whole, up to the end.
  fs::path recording;
  std::pair<int, std::vector<std::string>> replayed;
  const auto until = std::chrono::steady_clock::now() + 60s;
  for (;; std::this_thread::sleep_for(500ms)) {
    std::vector<fs::path> files;
    if (fs::is_directory(recordedFolder / "recordings")) {
      for (const auto& entry : fs::directory_iterator(recordedFolder / "recordings")) files.push_back(entry.path());
    }
    if (files.size() == 1) {
      recording = files.front();
      replayed = Replay({recording.string()});
      const auto& lines = replayed.second;
      if (replayed.first == 0 && std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("{\"form\":", 0) == 0 && line.find("\"type\":\"end\"") != std::string::npos;
          }))
        break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), until)
        << files.size() << " recordings; the last replay ended " << replayed.first << " with "
        << replayed.second.size() << " lines";
  }
  EXPECT_TRUE(std::regex_match(recording.filename().string(), std::regex("[0-9]{8}-[0-9]{6}(_[0-9]+)?\\.gamerec")))
      << recording;
  EXPECT_EQ(ReadFile(recording).find(kSystemTestKey), std::string::npos) << "the key is never in a recording";
  // Taken once the game has ended: a report sent just before the end has arrived too.
  const std::vector<json> received = service->Requests();
  {
    std::ofstream out(folder / "replay.jsonl", std::ios::binary);
    for (const std::string& line : replayed.second) out << line << "\n";
  }

  // The ordered records byte for byte (key and session name aside), the reports within one.
  std::vector<std::string> expected, replayedOrdered;
  for (const json& request : AcceptedOrdered(received)) expected.push_back(AsReplayLine(request));
  int replayedInfos = 0;
  for (const std::string& line : replayed.second) {
    const json message = json::parse(line, nullptr, false);
    ASSERT_FALSE(message.is_discarded()) << line;
    if (IsOrdered(message)) replayedOrdered.push_back(line);
    if (Type(message) == "info") ++replayedInfos;
  }
  ASSERT_EQ(expected.size(), 5u) << "new_session, three stops, end";
  EXPECT_EQ(replayedOrdered, expected);
  // The program sends no report while the one before is still on its way, and the replay answers at
  // once: each reply slower than a poll costs the run one report (or two polls of delay), seen at the
  // service as a gap between reports of more than the two polls (0.82 s) they come apart.
  int slowReplies = 0;
  double lastInfo = -1;
  for (const json& request : received) {
    if (Type(request) != "info") continue;
    const double t = request.value("t", 0.0);
    if (lastInfo >= 0 && t - lastInfo > 1.25) ++slowReplies;
    lastInfo = t;
  }
  EXPECT_LE(std::abs(replayedInfos - AcceptedInfos(received)), 1 + slowReplies)
      << replayedInfos << " reports replayed, " << AcceptedInfos(received) << " received, " << slowReplies
      << " gaps after a slow reply";

  // The scenario written from the recording, played by the fake game to a program that does not
  // record.
  const fs::path scenario = folder / "recorded-run.txt";
  const auto written = Replay({"--scenario", recording.string(), scenario.string()});
  ASSERT_EQ(written.first, 0) << ReadFile(folder / "replay-stderr.txt");
  EndPrefixProcesses();
  games.clear();
  program.reset();
  service->Stop();
  ASSERT_TRUE(StartPrefixServer());
  const fs::path playedFolder = folder / "played";
  ASSERT_NO_FATAL_FAILURE(DriveRun(playedFolder, false, scenario.string()));
  EXPECT_FALSE(fs::exists(playedFolder / "recordings")) << "recording is off in the second run";

  // The same records in type, station and the stop's figures. The session's name and the reports
  // differ with the moment of each poll.
  const std::vector<json> again = AcceptedOrdered(service->Requests());
  const std::vector<json> first = AcceptedOrdered(received);
  ASSERT_EQ(again.size(), first.size()) << local_service::SummaryLines(service->Requests()).size();
  for (std::size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i) + ": " + first[i]["raw"].dump() + " / " + again[i]["raw"].dump());
    EXPECT_EQ(Type(again[i]), Type(first[i]));
    if (Type(first[i]) == "stop") {
      json a = first[i]["json"], b = again[i]["json"];
      a.erase("session");
      b.erase("session");
      EXPECT_EQ(b, a);
    } else if (Type(first[i]) == "new_session") {
      EXPECT_EQ(again[i]["raw"], first[i]["raw"]);
    }
  }
}

}  // namespace
