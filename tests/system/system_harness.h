#pragma once
// What the whole-system tests need around the program: the paths of the Windows build, child
// processes with their output read as lines, Windows programs run under Wine in the test run's own
// prefix, the probe that reads the program's windows, and the run-wide set-up (a display, a fresh
// prefix that trusts the local service's test CA).
//
// A run may be one shard of several run side by side: SYSTEM_TEST_SHARD of SYSTEM_TEST_SHARDS, with
// its tests chosen by --gtest_filter (as scripts/test.sh runs them), or GoogleTest's own sharding
// (GTEST_SHARD_INDEX of GTEST_TOTAL_SHARDS). Each shard has its own prefix, its own folder of
// artifacts and, without DISPLAY, its own display, and runs a local build of the program of its own
// that posts to a port of its own (SYSTEM_TEST_SHARDS of the Windows build), so that every test
// still owns the local service it starts, faults and outages included.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace system_test {

struct Paths {
  std::string sourceDir;
  std::string windowsBuild;  // the Windows preset's build folder
  int shard = 0;             // this run's GoogleTest shard (0 when not sharded)
  int shards = 1;
  std::string prefix;        // this run's Wine prefix
  std::string artifacts;     // one folder per test: the program's working folder and what it left
  std::string wine64 = "/usr/lib/wine/wine64";
  std::string wineserver = "/usr/lib/wine/wineserver";
  // This shard's local build of the program and the port it posts to ("" and 0 when the Windows
  // build has none for this shard).
  std::string localProgram;
  int servicePort = 0;

  std::string Program() const { return localProgram; }
  std::string FakeGame(bool supported) const {
    return windowsBuild + "/tests/fixtures/fake_game/" + (supported ? "v1.0.1.654" : "v1.0.2.100") +
           "/JREAST_TrainSimulator.exe";
  }
  std::string Probe() const { return windowsBuild + "/tools/wine_helpers/program_probe.exe"; }
  std::string TrustCa() const { return windowsBuild + "/tools/wine_helpers/trust_ca.exe"; }
  std::string Scenario(const std::string& name) const { return sourceDir + "/tools/scenarios/" + name; }
};
const Paths& ThePaths();

// The port this run's local build of the program talks to: LOCAL_SERVICE_PORT of the Windows build
// (a port of the shard's own when sharded).
int LocalServicePort();

// A Unix path as the Windows programs see it (drive Z: is the host's root).
std::string WindowsPath(const std::string& unixPath);

// The whole content of a file, as bytes ("" when it cannot be read).
std::string ReadFile(const std::string& path);

// A child process; its standard output is read into lines, its standard error goes to a file.
class Child {
 public:
  // `keepInput`: its standard input is a pipe held open until the child ends (the fake game reads
  // commands there and would end at end of input); otherwise /dev/null.
  Child(const std::vector<std::string>& argv, const std::string& workingFolder, const std::string& errorFile,
        bool keepInput = false);
  ~Child();  // Kill()
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid > 0; }
  bool Running();
  // Its exit status (the code, or 128 + signal), or nothing on time-out.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // SIGKILL, then reaps it.
  void Kill();
  // Sends a line to its standard input (keepInput only).
  bool Send(const std::string& line);

  std::vector<std::string> Lines() const;
  // The first line (from the start) that `match` accepts, waiting up to `timeout`.
  std::optional<std::string> WaitForLine(const std::function<bool(const std::string&)>& match,
                                         std::chrono::milliseconds timeout) const;

  pid_t pid = -1;

 private:
  void Read();

  int output = -1;
  int input = -1;
  std::optional<int> status;
  std::thread reader;
  bool stopReading = false;
  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::vector<std::string> lines;
  std::string partial;
};

// argv for running a Windows program under Wine in this run's prefix.
std::vector<std::string> UnderWine(const std::string& exe, const std::vector<std::string>& arguments = {});

// Runs program_probe.exe with `arguments` and waits for it: its exit code (-1 on time-out) and lines.
struct ProbeResult {
  int code = -1;
  std::vector<std::string> lines;
  std::string Text() const { return lines.empty() ? "" : lines.front(); }
};
ProbeResult Probe(const std::vector<std::string>& arguments,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Ends every process of the prefix (wineserver -k) and waits for its server to go.
void EndPrefixProcesses();

// Starts the prefix's server for good and waits until it takes connections: every Windows program
// of a test then joins this one server, which stays up between the programs until
// EndPrefixProcesses. False when it could not be started (or one still runs).
bool StartPrefixServer();

// Run-wide: a display (Xvfb when there is none), a fresh Wine prefix, the local service's test CA
// trusted in it. Failures here fail every test with the reason.
class WineRun {
 public:
  static bool Prepare(std::string& error);
  static void Finish();
  // What Prepare came to, for tests of another file than the one that registered it (false with
  // the reason until it has run).
  static bool Prepared(std::string& error);
};

}  // namespace system_test
