#pragma once
// The vocabulary of the whole-system tests: each test has a folder of its own in the run's artifacts
// and the Wine prefix's server to itself; in it the test starts the local service, the program built
// for it and the fake game, waits for what the service receives, watches the status line, and
// expects what the player sees (the history window) and what the program writes (error.log). Every
// whole-system test file derives its fixture from SystemTest; what it leaves (the program's status
// line, the service's summary) goes into the test's folder when the test ends.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/system/service_requests.h"
#include "tests/system/system_harness.h"
#include "tools/local_service/service.h"

namespace system_test {

// The key the whole-system tests store in the program's config.json.
inline constexpr char kSystemTestKey[] = "E2E-KEY-0001";

// How a test starts the program.
struct ProgramStart {
  // Waits until the service has had its first login (a request more than `requestsBefore`) and
  // checks that it is the keycheck of the key.
  bool waitForLogin = true;
  std::size_t requestsBefore = 0;
  std::vector<std::string> arguments{};  // its command line ({"/tray"}, as the start at sign-in)
  std::string key = kSystemTestKey;      // the key in config.json
  std::optional<bool> recordGameData{};  // "record_game_data" in config.json, left out when empty
  std::string exe{};                     // another copy of the program; the shard's local build when empty
};

class SystemTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The local service on this run's port, recording into the working folder, with its fault plan
  // (tools/local_service/faults.h), the keys it refuses and the time after which it stops itself.
  void StartService(const std::vector<std::string>& faults = {}, std::set<std::string> badKeys = {},
                    double maxSeconds = 600);
  // config.json in the working folder (no stored key in the prefix), and the program started there.
  void StartProgram(const ProgramStart& start = {});
  // Starts the fake game and waits until it reports ready (a fatal failure when it does not).
  // `scenario`: a file of tools/scenarios by its name, or any scenario file by its absolute path.
  Child& StartGame(const std::string& scenario, bool supported = true);
  // A Windows program started in the test's folder, its standard error in NAME-stderr.txt there.
  Child& StartUnderWine(const std::string& exe, const std::vector<std::string>& arguments, const std::string& name);

  bool WaitFor(const RequestsCondition& done, std::chrono::milliseconds timeout);

  // The status line, read by the probe from now on.
  void WatchStatusLine();
  // The status line texts seen so far.
  std::vector<std::string> StatusTexts() const;
  // Until a status line text that `match` accepts has been seen (bounded).
  bool WaitForStatus(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout);
  // Until the latest status line text is one that `match` accepts (bounded).
  bool WaitForLastStatus(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout);

  // The history window's rows without their time ("line | train | stops | state"), then the count
  // of unsent records, once they are `expected` (read again until then, at most `timeout`).
  static bool WaitForHistory(const std::vector<std::string>& expected, std::chrono::milliseconds timeout,
                             std::vector<std::string>& seen);
  void ExpectHistory(const std::vector<std::string>& expected, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // The program's error.log in the working folder ("" when there is none).
  std::string ErrorLog() const;
  void ExpectNoKeyInErrorLog() const;
  // error.log holds only what an outage writes: a streak of failed attempts explained, and the
  // service answering again.
  void ExpectOnlyOutagesInErrorLog() const;
  void ExpectProgramAlive();

  std::filesystem::path folder;  // the test's own, in the run's artifacts
  std::filesystem::path work;    // the program's working folder: `folder` unless the test moves it
  std::chrono::steady_clock::time_point began;
  std::unique_ptr<local_service::Service> service;
  std::unique_ptr<Child> program;
  std::unique_ptr<Child> watcher;
  std::vector<std::unique_ptr<Child>> games;
  std::vector<std::unique_ptr<Child>> others;  // started by StartUnderWine
};

}  // namespace system_test
