// The player opens a menu or drags the window during a run: the system runs a message loop of its
// own meanwhile (a menu, a window moved by its frame), and the program must go on reading the game
// as before. The demo's whole run under Wine, with the menu bar's menu, the notification-area
// icon's menu and a drag of the main window each held open for several seconds during an approach:
// the service receives the run's records exactly, and the program's game recording shows the reads
// going on at the poll's pace throughout.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "gamelink/game_recording.h"
#include "tests/system/system_fixture.h"
#include "tests/system/whole_run_records.h"
#include "tools/local_service/records.h"
#include "tools/local_service/service.h"

namespace {

using namespace system_test;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

// The poll runs on every 41st pass of the main loop, each pass about 10 ms: about 0.41 s apart. A
// modal loop that stops the reads shows as a gap as long as it is held (7 s here, 9 s when it was
// found). The program's own disk writes on the main thread (a stop record committed to the outbox,
// the history) cost a busy test machine up to 1.5 s now and then (seen at a load average of 20,
// with no modal loop near), so the bound lies between the two.
constexpr std::uint64_t kLongestGapMs = 2000;

class ModalLoops : public SystemTest {
 protected:
  void TearDown() override {
    std::ofstream out(folder / "held.txt", std::ios::binary);
    for (const std::string& line : held) out << line << "\n";
    out.close();
    SystemTest::TearDown();
  }

  // xdotool on the test run's display: the player's mouse and keyboard.
  bool Xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"/usr/bin/xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Child tool(argv, "", (folder / "xdotool-stderr.txt").string());
    return tool.Wait(20s) == 0;
  }

  // "x y" printed by the probe for `what`.
  std::vector<std::string> ProbePoint(const std::string& what) {
    const ProbeResult point = Probe({"point", what});
    std::istringstream in(point.Text());
    std::string x, y;
    in >> x >> y;
    EXPECT_EQ(point.code, 0) << what;
    return {x, y};
  }

  // Until the program's main thread is in `loop` ("menu", "move" or "none"), bounded.
  bool WaitForModalLoop(const std::string& loop, std::chrono::seconds timeout = 15s) {
    for (const auto until = Clock::now() + timeout;; std::this_thread::sleep_for(100ms)) {
      if (Probe({"modal-loop"}).Text() == loop) return true;
      if (Clock::now() >= until) return false;
    }
  }

  // Escape until the program's menu has closed (a menu opened by a click on the menu bar takes two:
  // the first closes the open menu and leaves the bar selected).
  bool CloseMenuWithEscape() {
    for (int press = 0; press < 4; ++press) {
      if (!Xdotool({"key", "Escape"})) return false;
      if (WaitForModalLoop("none", 3s)) return true;
    }
    return false;
  }

  // Notes what was held from when to when, in seconds of the scenario.
  void Note(const std::string& what, Clock::time_point from, Clock::time_point to) {
    const auto seconds = [this](Clock::time_point at) { return std::chrono::duration<double>(at - gameReady).count(); };
    held.push_back(what + " " + std::to_string(seconds(from)) + " " + std::to_string(seconds(to)));
  }

  Clock::time_point gameReady;
  std::vector<std::string> held;
};

}  // namespace

// Regression: the menu bar's menu held open 8 s during an approach stopped the reads for 9 s, and
// station 2's stop record went out with a wrong top speed, no emergency brake and a graph point
// missing; the icon's menu did the same.
TEST_F(ModalLoops, AWholeRunWithMenusHeldOpenAndTheWindowDraggedArrivesWholeWithNoPauseInTheReads) {
  ASSERT_NO_FATAL_FAILURE(StartService({}, {}, 300));
  ASSERT_NO_FATAL_FAILURE(StartProgram({.recordGameData = true}));
  ASSERT_EQ(Probe({"wait", "MainWindow", "visible", "30"}).code, 0);

  Child* game = nullptr;
  ASSERT_NO_FATAL_FAILURE(game = &StartGame("whole_run.txt"));
  gameReady = Clock::now();

  // Each held about 7 s within an approach of tools/scenarios/whole_run.txt (station 1 from 6 s to
  // 25 s, station 2 from 30 s to 49 s, station 3 from 53 s to 68 s of the scenario).
  // The menu bar's menu, opened by the player's click on "ソフト", closed with Escape.
  std::this_thread::sleep_until(gameReady + 9s);
  const std::vector<std::string> menuBar = ProbePoint("menu-bar");
  ASSERT_TRUE(Xdotool({"mousemove", menuBar[0], menuBar[1], "click", "1"}));
  Clock::time_point from = Clock::now();
  ASSERT_TRUE(WaitForModalLoop("menu")) << "the menu bar's menu did not open";
  std::this_thread::sleep_until(gameReady + 16s);
  EXPECT_EQ(Probe({"modal-loop"}).Text(), "menu") << "the menu bar's menu closed before its time";
  ASSERT_TRUE(CloseMenuWithEscape());
  Note("menu-bar", from, Clock::now());

  // The icon's menu: without a shell's notification area under Xvfb the icon cannot be clicked;
  // the probe tells the main window of a right click on it, as the shell does. The menu opens at
  // the mouse, here over the main window, where Escape reaches it.
  std::this_thread::sleep_until(gameReady + 33s);
  const std::vector<std::string> caption = ProbePoint("caption");
  ASSERT_TRUE(Xdotool({"mousemove", caption[0], std::to_string(std::stoi(caption[1]) + 60)}));
  ASSERT_EQ(Probe({"tray-menu"}).code, 0);
  from = Clock::now();
  ASSERT_TRUE(WaitForModalLoop("menu")) << "the icon's menu did not open";
  std::this_thread::sleep_until(gameReady + 40s);
  EXPECT_EQ(Probe({"modal-loop"}).Text(), "menu") << "the icon's menu closed before its time";
  ASSERT_TRUE(CloseMenuWithEscape());
  Note("icon-menu", from, Clock::now());

  // The main window dragged by its title bar, the button held down while the mouse moves on.
  std::this_thread::sleep_until(gameReady + 55s);
  const std::string rectBefore = Probe({"rect"}).Text();
  const std::vector<std::string> grip = ProbePoint("caption");
  const int x = std::stoi(grip[0]), y = std::stoi(grip[1]);
  ASSERT_TRUE(Xdotool({"mousemove", grip[0], grip[1], "mousedown", "1"}));
  from = Clock::now();
  ASSERT_TRUE(Xdotool({"mousemove", std::to_string(x + 20), std::to_string(y + 10)}));
  ASSERT_TRUE(WaitForModalLoop("move")) << "the drag did not start";
  for (int step = 1; Clock::now() < gameReady + 62s; ++step) {
    ASSERT_TRUE(Xdotool({"mousemove", std::to_string(x + 20 + step * 5), std::to_string(y + 10 + step * 3)}));
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_EQ(Probe({"modal-loop"}).Text(), "move") << "the drag ended before its time";
  ASSERT_TRUE(Xdotool({"mouseup", "1"}));
  EXPECT_TRUE(WaitForModalLoop("none"));
  Note("drag", from, Clock::now());
  EXPECT_NE(Probe({"rect"}).Text(), rectBefore) << "the window did not move";

  // The records of a run in which nothing was held.
  ASSERT_TRUE(WaitFor(HasAccepted("end"), 150s)) << "no end within 150 s";
  const std::vector<json> requests = service->Requests();
  SCOPED_TRACE(Describe(requests));
  ExpectTheWholeRun(requests);

  // The recording, once the game has ended and the program has written its rest.
  ASSERT_TRUE(game->Wait(60s).has_value()) << "the fake game did not end";
  ParsedRecording recording;
  for (const auto until = Clock::now() + 30s;; std::this_thread::sleep_for(500ms)) {
    std::vector<fs::path> files;
    if (fs::is_directory(folder / "recordings")) {
      for (const auto& entry : fs::directory_iterator(folder / "recordings")) files.push_back(entry.path());
    }
    if (files.size() == 1) {
      recording = ParseRecording(ReadFile(files.front()));
      if (recording.error.empty() && !recording.fills.empty() &&
          recording.fills.back().millisecondsSinceAttach >= 70'000) {
        break;
      }
    }
    ASSERT_LT(Clock::now(), until) << files.size() << " recordings; " << recording.fills.size() << " fills, "
                                   << recording.error;
  }
  // A new session takes its second reading after a pause of a second, by design: the fill after the
  // first one that sees the scenario loaded.
  const auto loaded = std::find_if(recording.fills.begin(), recording.fills.end(), [](const RecordedFill& fill) {
    return !fill.rows.empty() && fill.rows[0] != std::string(fill.rows[0].size(), '\0');
  });
  ASSERT_NE(loaded, recording.fills.end());
  const std::size_t sessionPause = static_cast<std::size_t>(loaded - recording.fills.begin()) + 1;
  std::uint64_t longest = 0;
  std::string gaps;
  for (std::size_t i = 1; i < recording.fills.size(); ++i) {
    if (i == sessionPause) continue;
    const std::uint64_t gap =
        recording.fills[i].millisecondsSinceAttach - recording.fills[i - 1].millisecondsSinceAttach;
    longest = std::max(longest, gap);
    if (gap > kLongestGapMs) {
      gaps += " " + std::to_string(gap) + " ms after " + std::to_string(recording.fills[i - 1].millisecondsSinceAttach);
    }
  }
  std::printf("[ reads    ] %zu fills, the longest gap between reads %llu ms\n", recording.fills.size(),
              static_cast<unsigned long long>(longest));
  // For the record: the longest gap while each was held, the recording's clock set against the
  // scenario's by the read that first saw it loaded (at 2 s of the scenario, give or take a poll).
  const double offset = 2.0 - static_cast<double>(loaded->millisecondsSinceAttach) / 1000;
  for (const std::string& line : held) {
    std::istringstream in(line);
    std::string what;
    double from = 0, to = 0;
    in >> what >> from >> to;
    std::uint64_t longestHeld = 0;
    for (std::size_t i = 1; i < recording.fills.size(); ++i) {
      const double at = static_cast<double>(recording.fills[i].millisecondsSinceAttach) / 1000 + offset;
      if (at < from || at > to) continue;
      longestHeld = std::max(longestHeld, recording.fills[i].millisecondsSinceAttach -
                                              recording.fills[i - 1].millisecondsSinceAttach);
    }
    std::printf("[ reads    ] %s held %.1f s: the longest gap %llu ms\n", what.c_str(), to - from,
                static_cast<unsigned long long>(longestHeld));
  }
  EXPECT_TRUE(gaps.empty()) << "reads paused longer than " << kLongestGapMs << " ms:" << gaps
                            << " (held, in seconds of the scenario: " << testing::PrintToString(held) << ")";
}
