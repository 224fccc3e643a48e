/*
 * Implements the SystemTest fixture. A global environment prepares the Wine run once and moves
 * this process's working folder into the run's artifacts. Each test then gets a freshly emptied
 * folder named after it and a running prefix server, and it owns as children the program, games,
 * other programs and the status probe it starts. Status texts come from the watcher's output,
 * history from a new probe run on each attempt, and error.log from the working folder. TearDown
 * ends the prefix's processes first, then saves the watcher's lines and the service's summary, and
 * only then releases the children and the service.
 */
#include "tests/system/system_fixture.h"

#include <cstdio>
#include <fstream>
#include <thread>

#include "tools/local_service/faults.h"
#include "tools/local_service/records.h"

namespace system_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// The run-wide set-up, once for every test of the run, whichever file it is in.
class WineRunEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // The reason is not reported here: Prepare keeps it, and every test's SetUp fails with it
    // through Prepared.
    std::string error;
    // This process reads outboxes too, and the outbox writes its failures to error.log in the
    // working folder: the run's own folder, never the checkout it was started from.
    if (WineRun::Prepare(error)) fs::current_path(ThePaths().artifacts);
  }
  void TearDown() override { WineRun::Finish(); }
};
// Registered during static initialisation, so GoogleTest runs this SetUp before the first test of
// the run and its TearDown after the last.
testing::Environment* const kWineRun = testing::AddGlobalTestEnvironment(new WineRunEnvironment);

// The text of a status line the probe printed: its time, a space, the text.
std::optional<std::string> StatusText(const std::string& line) {
  // For example "t1 Connected" gives "Connected"; a line with no space gives nothing.
  const std::size_t space = line.find(' ');
  if (space == std::string::npos) return std::nullopt;
  return line.substr(space + 1);
}

}  // namespace

void SystemTest::SetUp() {
  std::string error;
  ASSERT_TRUE(WineRun::Prepared(error)) << error;
  folder = fs::path(ThePaths().artifacts) / testing::UnitTest::GetInstance()->current_test_info()->name();
  // Emptied first, so the folder holds only what this test leaves.
  fs::remove_all(folder);
  fs::create_directories(folder);
  work = folder;
  began = std::chrono::steady_clock::now();
  // StartPrefixServer is false when another server still holds the prefix's lock.
  ASSERT_TRUE(StartPrefixServer()) << "the Wine server of the prefix did not start (or one still runs)";
}

void SystemTest::TearDown() {
  // Every Windows process of this test (program, games, probes) goes with the prefix's server; the
  // child objects then only reap them.
  EndPrefixProcesses();
  // The watcher's lines are saved only after the prefix's processes have ended, so the file has
  // everything the probe printed.
  if (watcher) {
    std::ofstream out(folder / "status-line.txt", std::ios::binary);
    for (const std::string& line : watcher->Lines()) out << line << "\n";
  }
  // Destroying a Child kills it if it still runs and joins its reader thread.
  watcher.reset();
  games.clear();
  others.clear();
  program.reset();
  if (service) {
    service->Stop();
    std::ofstream out(folder / "summary.txt", std::ios::binary);
    for (const std::string& line : local_service::SummaryLines(service->Records())) out << line << "\n";
  }
  std::printf("[ timing   ] %s: %.1f s (artifacts in %s)\n",
              testing::UnitTest::GetInstance()->current_test_info()->name(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), folder.c_str());
}

// An ASSERT here leaves only this function, so a caller must wrap it in ASSERT_NO_FATAL_FAILURE to
// stop the test. The first fault text that does not parse fails before any service is made.
void SystemTest::StartService(const std::vector<std::string>& faults, std::set<std::string> badKeys,
                              double maxSeconds) {
  local_service::Options options;
  options.port = LocalServicePort();
  options.maxSeconds = maxSeconds;
  options.badKeys = std::move(badKeys);
  options.recordPath = (work / "records.jsonl").string();
  for (const std::string& text : faults) {
    std::string error;
    auto rule = local_service::ParseFaultRule(text, error);
    ASSERT_TRUE(rule) << text << ": " << error;
    options.faults.push_back(*rule);
  }
  service = std::make_unique<local_service::Service>(options);
  std::string error;
  ASSERT_TRUE(service->Start(error)) << error;
}

void SystemTest::StartProgram(const ProgramStart& start) {
  json config{{"key", start.key}, {"launch_game", false}, {"isload_alternative", false}};
  if (start.recordGameData) config["record_game_data"] = *start.recordGameData;
  std::ofstream(work / "config.json", std::ios::binary) << config.dump(4);
  // Clears any key stored in the prefix, so the program takes the key written to config.json.
  ASSERT_EQ(Probe({"forget-key"}).code, 0);
  program = std::make_unique<Child>(UnderWine(start.exe.empty() ? ThePaths().Program() : start.exe, start.arguments),
                                    work.string(), (folder / "program-stderr.txt").string());
  ASSERT_TRUE(program->Started());
  if (!start.waitForLogin) return;
  // Requires StartService first. With requestsBefore 2, this waits for a third request and checks
  // the one at index 2.
  ASSERT_TRUE(WaitFor([&](const Requests& requests) { return requests.size() > start.requestsBefore; }, 90s))
      << "no keycheck from the program within 90 s";
  const json keycheck = service->Requests()[start.requestsBefore];
  EXPECT_EQ(Type(keycheck), "keycheck");
  EXPECT_EQ(keycheck["raw"], "key=" + start.key + "&type=keycheck");
  EXPECT_EQ(keycheck["content_type"], "application/x-www-form-urlencoded");
}

// A relative name is looked up under tools/scenarios, and the game gets it as a Z: path. Every
// game of a test appends to the same game-stderr.txt.
Child& SystemTest::StartGame(const std::string& scenario, bool supported) {
  const std::string file = fs::path(scenario).is_absolute() ? scenario : ThePaths().Scenario(scenario);
  games.push_back(std::make_unique<Child>(UnderWine(ThePaths().FakeGame(supported), {WindowsPath(file)}),
                                          folder.string(), (folder / "game-stderr.txt").string(), true));
  Child& game = *games.back();
  if (!game.WaitForLine([](const std::string& line) { return line.rfind("ready", 0) == 0; }, 60s)) {
    // Fatal, so that a caller's ASSERT_NO_FATAL_FAILURE stops there; this function must still return.
    [&] { FAIL() << "the fake game did not start: " << testing::PrintToString(game.Lines()); }();
  }
  // The reference stays valid while `games` holds it, because each Child sits behind its own
  // unique_ptr.
  return game;
}

Child& SystemTest::StartUnderWine(const std::string& exe, const std::vector<std::string>& arguments,
                                  const std::string& name) {
  others.push_back(std::make_unique<Child>(UnderWine(exe, arguments), folder.string(),
                                           (folder / (name + "-stderr.txt")).string()));
  return *others.back();
}

bool SystemTest::WaitFor(const RequestsCondition& done, std::chrono::milliseconds timeout) {
  return service->WaitForRequests(done, timeout);
}

void SystemTest::WatchStatusLine() {
  // An empty working folder leaves the probe in this process's folder, which is the run's
  // artifacts.
  watcher = std::make_unique<Child>(UnderWine(ThePaths().Probe(), {"watch-status", "900"}), "",
                                    (folder / "probe-stderr.txt").string());
}

std::vector<std::string> SystemTest::StatusTexts() const {
  std::vector<std::string> texts;
  if (!watcher) return texts;
  // A line without a space becomes "", so the texts keep the same positions as the lines.
  for (const std::string& line : watcher->Lines()) texts.push_back(StatusText(line).value_or(""));
  return texts;
}

bool SystemTest::WaitForStatus(const std::function<bool(const std::string&)>& match,
                               std::chrono::milliseconds timeout) {
  // Requires WatchStatusLine first. Every line seen since the start counts, including those that
  // came before this call.
  return watcher
      ->WaitForLine(
          [&](const std::string& line) {
            const std::optional<std::string> text = StatusText(line);
            return text && match(*text);
          },
          timeout)
      .has_value();
}

bool SystemTest::WaitForLastStatus(const std::function<bool(const std::string&)>& match,
                                   std::chrono::milliseconds timeout) {
  // Checks at least once, even with a zero timeout, then polls every 50 ms.
  for (const auto until = std::chrono::steady_clock::now() + timeout;; std::this_thread::sleep_for(50ms)) {
    const std::vector<std::string> texts = StatusTexts();
    if (!texts.empty() && match(texts.back())) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

bool SystemTest::WaitForHistory(const std::vector<std::string>& expected, std::chrono::milliseconds timeout,
                                std::vector<std::string>& seen) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // Each attempt runs a new probe. Only an exit code of 0 with every row equal, and in the same
  // order, succeeds; `seen` keeps the last attempt.
  do {
    seen.clear();
    const ProbeResult history = Probe({"history"});
    for (const std::string& line : history.lines) {
      const std::size_t cut = line.find(" | ");
      // "t | L | T | 3 | sent" becomes "L | T | 3 | sent"; a line without " | ", such as the
      // count, is kept whole.
      seen.push_back(cut == std::string::npos ? line : line.substr(cut + 3));
    }
    if (history.code == 0 && seen == expected) return true;
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

void SystemTest::ExpectHistory(const std::vector<std::string>& expected, std::chrono::milliseconds timeout) {
  std::vector<std::string> seen;
  EXPECT_TRUE(WaitForHistory(expected, timeout, seen)) << testing::PrintToString(seen);
}

std::string SystemTest::ErrorLog() const { return ReadFile(work / "error.log"); }

void SystemTest::ExpectNoKeyInErrorLog() const {
  // "E2E-KEY" is the start of kSystemTestKey, so any key of that form in the log fails this.
  EXPECT_EQ(ErrorLog().find("E2E-KEY"), std::string::npos) << ErrorLog();
}

void SystemTest::ExpectOnlyOutagesInErrorLog() const {
  const std::string log = ErrorLog();
  // Entries are separated by an empty CRLF line, and an empty log checks nothing. For "A\r\n\r\nB"
  // the entries are "A" and "B"; for "A\r\n\r\n", start becomes 5, equal to the size, and the loop
  // ends.
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find("\r\n\r\n", start);
    if (end == std::string::npos) end = log.size();
    const std::string entry = log.substr(start, end - start);
    EXPECT_TRUE(entry.find("[ERROR] NetworkHandler: no usable reply from the service: ") != std::string::npos ||
                entry.find("[ERROR] NetworkHandler: the service answers again, after ") != std::string::npos)
        << "an entry an outage does not explain: " << entry;
    start = end + 4;
  }
}

// Running reaps the process if it has ended; a program that was never started also counts as
// ended.
void SystemTest::ExpectProgramAlive() { EXPECT_TRUE(program && program->Running()) << "the program has ended"; }

}  // namespace system_test
