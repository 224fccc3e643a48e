#include "tests/system/system_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "tools/local_service/service.h"

extern char** environ;

namespace system_test {
namespace fs = std::filesystem;

namespace {

int EnvironmentNumber(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

}  // namespace

const Paths& ThePaths() {
  static const Paths paths = [] {
    Paths made;
    made.sourceDir = SOURCE_DIR;
    const char* build = std::getenv("WINDOWS_BUILD_DIR");
    made.windowsBuild = build != nullptr && *build != '\0' ? build : DEFAULT_WINDOWS_BUILD_DIR;
    made.windowsBuild = fs::absolute(made.windowsBuild).lexically_normal().string();
    // The shard's resources: ours when the caller chose the shard's tests (--gtest_filter), else
    // GoogleTest's own sharding variables, by which it picks the tests.
    const bool chosenTests = std::getenv("SYSTEM_TEST_SHARDS") != nullptr;
    made.shards = EnvironmentNumber(chosenTests ? "SYSTEM_TEST_SHARDS" : "GTEST_TOTAL_SHARDS", 1);
    made.shard = made.shards > 1 ? EnvironmentNumber(chosenTests ? "SYSTEM_TEST_SHARD" : "GTEST_SHARD_INDEX", 0) : 0;
    const std::string suffix = made.shards > 1 ? "-" + std::to_string(made.shard) : "";
    made.prefix = made.windowsBuild + "/system-prefix" + suffix;
    made.artifacts = made.windowsBuild + "/system-tests" + suffix;
    // Lines "SHARD PROGRAM PORT", written by the Windows build's configure step.
    std::ifstream programs(made.windowsBuild + "/system-test-programs.txt");
    int shard = -1, port = 0;
    std::string program;
    while (programs >> shard >> program >> port) {
      if (shard != made.shard) continue;
      made.localProgram = made.windowsBuild + "/" + program;
      made.servicePort = port;
    }
    return made;
  }();
  return paths;
}

int LocalServicePort() { return ThePaths().servicePort; }

std::string WindowsPath(const std::string& unixPath) {
  std::string path = "Z:" + fs::absolute(unixPath).lexically_normal().string();
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

Child::Child(const std::vector<std::string>& argv, const std::string& workingFolder, const std::string& errorFile,
             bool keepInput) {
  int out[2];
  int in[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0) return;
  if (keepInput && pipe2(in, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (keepInput) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, errorFile.empty() ? "/dev/null" : errorFile.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (keepInput) close(in[0]);
  output = out[0];
  input = in[1];
  reader = std::thread([this] { Read(); });
}

Child::~Child() {
  Kill();
  {
    std::lock_guard hold(mutex);
    stopReading = true;
  }
  if (reader.joinable()) reader.join();
  if (output >= 0) close(output);
  if (input >= 0) close(input);
}

// Reads until end of file or until told to stop: a Wine server started by this child may keep the
// pipe open after the child is gone, so end of file is not waited for.
void Child::Read() {
  char buffer[4096];
  for (;;) {
    {
      std::lock_guard hold(mutex);
      if (stopReading) return;
    }
    pollfd ready{output, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    const ssize_t count = read(output, buffer, sizeof buffer);
    if (count <= 0) return;
    std::lock_guard hold(mutex);
    partial.append(buffer, static_cast<std::size_t>(count));
    std::size_t end;
    while ((end = partial.find('\n')) != std::string::npos) {
      std::string line = partial.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
      partial.erase(0, end + 1);
    }
    arrived.notify_all();
  }
}

bool Child::Running() {
  if (pid <= 0 || status) return false;
  int raw = 0;
  const pid_t done = waitpid(pid, &raw, WNOHANG);
  if (done == 0) return true;
  status = done == pid ? (WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw)) : -1;
  return false;
}

std::optional<int> Child::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status;
}

void Child::Kill() {
  if (!Running()) return;
  kill(pid, SIGKILL);
  int raw = 0;
  waitpid(pid, &raw, 0);
  status = 128 + SIGKILL;
}

bool Child::Send(const std::string& line) {
  if (input < 0) return false;
  const std::string text = line + "\n";
  return write(input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::vector<std::string> Child::Lines() const {
  std::lock_guard hold(mutex);
  return lines;
}

std::optional<std::string> Child::WaitForLine(const std::function<bool(const std::string&)>& match,
                                              std::chrono::milliseconds timeout) const {
  std::unique_lock hold(mutex);
  std::optional<std::string> found;
  arrived.wait_for(hold, timeout, [&] {
    for (const std::string& line : lines) {
      if (match(line)) {
        found = line;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<std::string> UnderWine(const std::string& exe, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {ThePaths().wine64, exe};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

ProbeResult Probe(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout) {
  Child probe(UnderWine(ThePaths().Probe(), arguments), "", "");
  ProbeResult result;
  const std::optional<int> status = probe.Wait(timeout);
  // Lines still on their way through the pipe after the exit.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  result.code = status.value_or(-1);
  result.lines = probe.Lines();
  return result;
}

namespace {

int RunAndWait(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
               const std::string& errorFile = "") {
  Child child(argv, "", errorFile);
  if (!child.Started()) return -1;
  const std::optional<int> status = child.Wait(timeout);
  if (!status) child.Kill();
  return status.value_or(-1);
}

std::unique_ptr<Child>& OwnXvfb() {
  static std::unique_ptr<Child> xvfb;
  return xvfb;
}

// Xvfb picks the display number itself (-displayfd) and prints it once it takes connections: shards
// started together would race for a number seen free.
bool StartOwnDisplay(std::string& error) {
  OwnXvfb() = std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten",
                               "tcp"},
      "", "");
  const std::optional<std::string> number = OwnXvfb()->WaitForLine(
      [](const std::string& line) {
        return !line.empty() && line.find_first_not_of("0123456789") == std::string::npos;
      },
      std::chrono::seconds(30));
  if (!number) {
    error = "Xvfb did not start";
    return false;
  }
  setenv("DISPLAY", (":" + *number).c_str(), 1);
  return true;
}

}  // namespace

// Why the server is handled this way: a Windows program that connects to a server in the middle of
// ending is cut off ("recvmsg: Connection reset by peer") and ends at once with exit code 1. Two
// things used to let that happen between the programs of the tests:
// - "wineserver -k" waits about ten seconds for the server to end, then sends SIGKILL and returns
//   without waiting for it to take effect, so the next test's first program could reach the dying
//   server; "-w" returns only once the server has let go of its lock, that is once it is gone;
// - Debian's wineserver runs with -p0: a server that a program started for itself ends the moment
//   its last program does, so each program started right after another one ended (the probe that
//   forgets the key, then the program) raced that server's end. A server started with -p stays.
void EndPrefixProcesses() {
  RunAndWait({ThePaths().wineserver, "-k"}, std::chrono::seconds(30));
  RunAndWait({ThePaths().wineserver, "-w"}, std::chrono::seconds(60));
}

bool StartPrefixServer() {
  // The server forks; the command returns once its server holds the lock and listens, and ends
  // with 2 when another server holds the lock.
  return RunAndWait({ThePaths().wineserver, "-p"}, std::chrono::seconds(60)) == 0;
}

namespace {
bool g_prepared = false;
std::string g_prepareError = "the run-wide set-up did not run";

bool PrepareRun(std::string& error);
}  // namespace

bool WineRun::Prepare(std::string& error) {
  g_prepared = PrepareRun(error);
  g_prepareError = error;
  return g_prepared;
}

bool WineRun::Prepared(std::string& error) {
  error = g_prepareError;
  return g_prepared;
}

namespace {

bool PrepareRun(std::string& error) {
  const Paths& paths = ThePaths();
  if (paths.Program().empty()) {
    error = "the Windows build at " + paths.windowsBuild + " has no local program for shard " +
            std::to_string(paths.shard) + " of " + std::to_string(paths.shards) +
            ": configure it with -DSYSTEM_TEST_SHARDS=" + std::to_string(paths.shards) + " or more";
    return false;
  }
  for (const std::string& needed : {paths.Program(), paths.FakeGame(true), paths.FakeGame(false), paths.Probe(),
                                    paths.TrustCa(), paths.wine64, paths.wineserver}) {
    if (!fs::exists(needed)) {
      error = needed + " is missing: build the Windows preset first (scripts/test.sh does)";
      return false;
    }
  }
  const char* display = std::getenv("DISPLAY");
  if ((display == nullptr || *display == '\0') && !StartOwnDisplay(error)) return false;

  setenv("WINEPREFIX", paths.prefix.c_str(), 1);
  setenv("WINEDEBUG", "-all", 1);
  setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
  setenv("WINEARCH", "win64", 1);

  // A fresh prefix for every run: a CA trusted in a prefix cannot be taken out again, and each run
  // makes its own.
  EndPrefixProcesses();
  std::error_code ignored;
  fs::remove_all(paths.prefix, ignored);
  fs::remove_all(paths.artifacts, ignored);
  fs::create_directories(paths.artifacts);
  if (RunAndWait({"/bin/bash", paths.sourceDir + "/scripts/wine-prefix.sh", paths.prefix}, std::chrono::minutes(3),
                 paths.artifacts + "/wine-prefix.log") != 0) {
    error = "creating the Wine prefix failed (see " + paths.artifacts + "/wine-prefix.log)";
    return false;
  }

  const std::string ca = paths.artifacts + "/test-ca.der";
  std::ofstream(ca, std::ios::binary) << local_service::Service::CaDer();
  if (!StartPrefixServer()) {
    error = "the Wine server of the prefix did not start";
    return false;
  }
  bool trusted = false;
  for (int attempt = 0; attempt < 2 && !trusted; ++attempt) {
    RunAndWait(UnderWine(paths.TrustCa(), {WindowsPath(ca)}), std::chrono::minutes(1), paths.artifacts + "/trust.log");
    // Checked from a process of its own, as the program will load it.
    trusted = RunAndWait(UnderWine(paths.TrustCa(), {"--check", WindowsPath(ca)}), std::chrono::minutes(1),
                         paths.artifacts + "/trust.log") == 0;
  }
  // Each test starts with a server of its own.
  EndPrefixProcesses();
  if (!trusted) error = "the test CA could not be made trusted in the prefix (see " + paths.artifacts + "/trust.log)";
  return trusted;
}

}  // namespace

void WineRun::Finish() {
  EndPrefixProcesses();
  OwnXvfb().reset();
}

}  // namespace system_test
