// What one attach reports; the status line that shows it is the caller's (tests/app).

#include "gamelink/game_attach.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "tests/support/fake_process_system.h"
#include "tests/support/temp_folder.h"

// Each case sets how many game processes run and which build their version resource gives. Two
// games are reported as `NoGame`, the same as none, and only a refused build puts its version
// string in the result.
TEST(GameAttachOutcome, IsWhatTheSearchAndTheVersionFound) {
  struct Case {
    const char* name;
    int games;              // running game processes
    std::uint16_t build;    // of the version 1.0.build.654
    std::uint32_t sizeError;  // the version resource cannot be read
    AttachOutcome outcome;
    const char* version;
  } cases[] = {
      {"none", 0, 1, 0, AttachOutcome::NoGame, ""},
      {"two", 2, 1, 0, AttachOutcome::NoGame, ""},
      {"supported", 1, 1, 0, AttachOutcome::Attached, ""},
      {"another build", 1, 2, 0, AttachOutcome::RefusedVersion, "1.0.2.654"},
      {"unreadable version", 1, 1, 1813, AttachOutcome::Unreadable, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets its own working folder and a fixed clock with a log sink that drops its
    // text, so one case's log and files cannot reach the next.
    ScopedWorkingFolder folder;
    ScopedLogHooks quiet({[] { return LocalTime{1, 2, 3, 4, 5}; }, [](const std::string&) {}});
    FakeProcessSystem system;
    // A process with another name, so the search has to pick the game by its executable name.
    system.AddProcess(120, u"explorer.exe");
    for (int game = 0; game < c.games; ++game) {
      FakeProcessSystem::Process& process = system.AddProcess(200 + game, kGameExecutableName);
      system.SetVersion(process.path, 1, 0, c.build, 654).sizeError = c.sizeError;
    }
    GameLink link;
    const AttachResult result = AttachGame(link, "1.0.1.654", true, system);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.version, c.version);
    // An unreadable version still leaves the process open in the link, but only a full attach sets
    // `useAlternative` from the `true` passed to `AttachGame`.
    EXPECT_EQ(link.process != nullptr,
              c.outcome == AttachOutcome::Attached || c.outcome == AttachOutcome::Unreadable);
    EXPECT_EQ(link.useAlternative, c.outcome == AttachOutcome::Attached);
  }
}
