#pragma once
// Runs one build of our fake game (tests/fixtures/fake_game) as a child process and drives it over
// its standard input. Windows tests only. The child ends with the object (and also by itself when
// this process dies, since its input then closes).

#include <cstdint>
#include <string>

class FakeGame {
 public:
  enum class Build {
    Supported,    // v1.0.1.654/JREAST_TrainSimulator.exe, file version 1.0.1.654
    Newer,        // v1.0.2.100/JREAST_TrainSimulator.exe, file version 1.0.2.100
    OtherCase,    // other-case/jreast_trainsimulator.exe, file version 1.0.1.654
    NoVersion,    // no-version/JREAST_TrainSimulator.exe, without a version resource
  };

  // The executable of a build, as a Windows path.
  static std::string ExecutablePath(Build build);

  // Starts the build (with a scenario file when one is given) and waits until it reports ready.
  explicit FakeGame(Build build, const std::string& scenarioPath = "");
  ~FakeGame();
  FakeGame(const FakeGame&) = delete;
  FakeGame& operator=(const FakeGame&) = delete;

  bool started() const { return process != nullptr && base != 0; }
  const std::string& error() const { return failure; }

  // Sends one command line and returns the game's reply line ("ok" or "error: ...", or the result of
  // "time-gaps"), waiting at most `replyWithinMs` for it.
  std::string Command(const std::string& line, unsigned replyWithinMs = 10000);
  // "set <variable> <value>"; true when the game took it.
  bool Set(const std::string& variable, const std::string& value) {
    return Command("set " + variable + " " + value) == "ok";
  }

  // Ends the game (TerminateProcess) and waits until it has gone. Called by the destructor.
  void End();
  // Waits up to `milliseconds` for the game to end by itself; its exit code, or -1 when still running.
  long WaitForExit(unsigned milliseconds);

  std::uint32_t pid = 0;
  std::uint64_t base = 0;   // the game's module base as the game itself reports it
  void* process = nullptr;  // HANDLE of the child

 private:
  bool ReadLine(std::string& line, unsigned timeoutMs);

  void* input = nullptr;   // our end of its standard input
  void* output = nullptr;  // our end of its standard output
  std::string pending;     // bytes read past the last line
  std::string failure;
};
