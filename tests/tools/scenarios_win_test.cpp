// The fake game scenarios of tools/scenarios, which the demo and the whole-system tests play: a
// mistake in one shows here, in seconds, rather than as a failed whole run.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/fake_game_win.h"

namespace {

std::filesystem::path ScenarioFolder() {
  const char* source = std::getenv("TEST_SOURCE_DIR");
  return std::filesystem::path(source ? source : ".") / "tools" / "scenarios";
}

TEST(Scenarios, EachOneLoadsInTheFakeGame) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ScenarioFolder())) {
    if (entry.path().extension() != ".txt") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++count;
    FakeGame game(FakeGame::Build::Supported, entry.path().string());
    EXPECT_TRUE(game.started()) << game.error();
  }
  EXPECT_GE(count, 4);
}

}  // namespace
