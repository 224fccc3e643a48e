/*
 * Tests for the step that finds the game process, checks its file version and attaches to it, run
 * against FakeProcessSystem, whose counters record how many processes were opened and how many are
 * still open. Each test builds a process table, calls AttachGameAndShow or FindGameProcess, and
 * checks the GameLink (process, moduleBase, useAlternative), the status line, the game_started
 * latch and error.log in the working folder. ScopedLogHooks fixes the log clock and collects fatal
 * notices in fatalNotices, so log lines and notices compare exactly.
 */
#include "app/game_attach_status.h"

#include <gtest/gtest.h>

#include "core/error_text.h"
#include "core/log.h"
#include "tests/support/fake_process_system.h"
#include "tests/support/logged_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

// The exact module file name the search accepts; case, extension and extra characters all matter.
const WideString kGame = u"JREAST_TrainSimulator.exe";
const WideString kGamePath = u"C:\\Games\\JREAST_TrainSimulator.exe";
const WideString kRefused1_0_2_100 =
    u"この取得ソフトがゲームのバージョン1.0.2.100を対応しておりません。取得ソフトの最新版をダウンロード必要があります。";

class AttachTest : public testing::Test {
 protected:
  // The fatal hook captures this and pushes into fatalNotices, which is declared before platform
  // and so exists before the hooks do and outlives them.
  AttachTest()
      : platform({[] { return LocalTime{1, 2, 3, 4, 5}; },
                  [this](const std::string& message) { fatalNotices.push_back(message); }}) {}

  // A machine with a few other programs; ids 0 and 4 are the idle and system processes.
  void AddOtherProcesses() {
    system.AddProcess(0, u"[System Process]");
    // This entry cannot be opened; the search opens only entries listed under the game's name, so
    // no test here reaches it.
    system.AddProcess(4, u"System").openable = false;
    system.AddProcess(120, u"explorer.exe");
    system.AddProcess(348, u"steam.exe");
  }
  FakeProcessSystem::Process& AddGame(std::uint32_t id, std::uint16_t build = 1, std::uint16_t revision = 654) {
    FakeProcessSystem::Process& game = system.AddProcess(id, kGame);
    system.SetVersion(game.path, 1, 0, build, revision);
    return game;
  }
  std::string Log() const { return folder.ReadFile("error.log"); }

  ScopedWorkingFolder folder;
  std::vector<std::string> fatalNotices;
  ScopedLogHooks platform;
  FakeProcessSystem system;
  DataHandler app;
  GameLink link;
};

}  // namespace

TEST_F(AttachTest, NoGameRunningMeansWaitingAndNothingLogged) {
  AddOtherProcesses();
  // A status set beforehand shows that a failed search replaces it with the waiting text.
  app.statusLine.Set(Acquiring, u"取得中 - x");
  EXPECT_FALSE(AttachGameAndShow(link, app, system));
  EXPECT_EQ(app.statusLine.status_kind, Neutral);
  EXPECT_EQ(app.statusLine.status_text.Get(), u"ゲームプロセスを待機中");
  EXPECT_EQ(link.process, nullptr);
  EXPECT_FALSE(app.latches.game_started);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(system.counters->opened, 0) << "no process is listed under the game's name: none is opened";
}

TEST_F(AttachTest, AProcessListThatCannotBeHadIsNoGame) {
  AddGame(500);
  // The game is in the table, but the listing call fails, so the search sees no game and logs
  // nothing.
  system.listFails = true;
  EXPECT_FALSE(AttachGameAndShow(link, app, system));
  EXPECT_EQ(app.statusLine.status_text.Get(), u"ゲームプロセスを待機中");
  EXPECT_EQ(system.counters->opened, 0);
  EXPECT_EQ(Log(), "");
}

TEST_F(AttachTest, OnlyTheExactFileNameIsTheGame) {
  // Here the listed name and the module name are the same; with modulesReadable false the module
  // name cannot be read, so even the exact name is no game.
  struct Case {
    const char16_t* name;
    bool modulesReadable;
    bool isGame;
  } cases[] = {
      {u"JREAST_TrainSimulator.exe", true, true},
      {u"jreast_trainsimulator.exe", true, false},
      {u"JREAST_TRAINSIMULATOR.EXE", true, false},
      {u"JREAST_TrainSimulator.exe ", true, false},
      {u"JREAST_TrainSimulator", true, false},
      {u"XJREAST_TrainSimulator.exe", true, false},
      {u"JREAST_TrainSimulator.exe", false, false},  // module list unreadable: "<unknown>"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name) + (c.modulesReadable ? "" : " (modules unreadable)"));
    FakeProcessSystem machine;
    FakeProcessSystem::Process& process = machine.AddProcess(700, c.name);
    process.modulesReadable = c.modulesReadable;
    machine.SetVersion(process.path, 1, 0, 1, 654);
    EXPECT_EQ(FindGameProcess(machine) != nullptr, c.isGame);
    // No handle the search opened is left open once the comparison is done, whether or not the
    // game was found.
    EXPECT_EQ(machine.counters->alive, 0);
  }
}

// The listed name is matched without regard to case and picks which processes are opened; the
// module name read from the opened process must then match kGame exactly.
TEST_F(AttachTest, TheListPicksWhomToOpenAndTheModuleNameDecides) {
  struct Case {
    const char16_t* listed;
    const char16_t* module;
    bool isGame;
    int opened;
  } cases[] = {
      {u"JREAST_TrainSimulator.exe", u"JREAST_TrainSimulator.exe", true, 1},
      {u"jreast_trainsimulator.exe", u"JREAST_TrainSimulator.exe", true, 1},   // the list's case does not decide
      {u"JREAST_TRAINSIMULATOR.EXE", u"JREAST_TrainSimulator.exe", true, 1},
      {u"JREAST_TrainSimulator.exe", u"jreast_trainsimulator.exe", false, 1},  // the module name does
      {u"JREAST_TrainSimulator.exe", u"explorer.exe", false, 1},
      {u"explorer.exe", u"JREAST_TrainSimulator.exe", false, 0},
      {u"JREAST_TrainSimulator", u"JREAST_TrainSimulator.exe", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.listed) + " listed, module " + WideToUtf8(c.module));
    FakeProcessSystem machine;
    // An unrelated process beside the candidate shows that non-matching entries are never opened:
    // the row listed as explorer.exe counts zero opens.
    machine.AddProcess(120, u"explorer.exe");
    FakeProcessSystem::Process& process = machine.AddProcess(700, c.module);
    process.listedName = c.listed;
    machine.SetVersion(process.path, 1, 0, 1, 654);
    EXPECT_EQ(FindGameProcess(machine) != nullptr, c.isGame);
    EXPECT_EQ(machine.counters->opened, c.opened);
    EXPECT_EQ(machine.counters->alive, 0);
  }
}

// Two processes with the game's name give no attach: both are opened, both are closed again (alive
// 0), and nothing is shown as a failure or logged.
TEST_F(AttachTest, TwoRunningGamesCountAsNoneAndBothAreClosed) {
  AddOtherProcesses();
  AddGame(500);
  AddGame(640);
  system.AddProcess(900, u"notepad.exe");
  EXPECT_FALSE(AttachGameAndShow(link, app, system));
  EXPECT_EQ(link.process, nullptr);
  EXPECT_EQ(app.statusLine.status_kind, Neutral);
  EXPECT_EQ(app.statusLine.status_text.Get(), u"ゲームプロセスを待機中");
  EXPECT_EQ(system.counters->alive, 0);
  EXPECT_FALSE(app.latches.game_started);
  EXPECT_EQ(Log(), "");
}

TEST_F(AttachTest, TheSupportedVersionIsAttachedWithBaseAndCapturedFlag) {
  AddOtherProcesses();
  // A distinct base shows that moduleBase is taken from the game's own module.
  AddGame(500).base = 0x7FF6A0000000;
  // Both passes attach into the same link, so the second attach must close the handle the first
  // one left in it.
  for (bool alternative : {false, true}) {
    SCOPED_TRACE(alternative);
    app.settings.isload_alternative = alternative;
    app.statusLine.Set(Acquiring, u"取得中 - x");
    ASSERT_TRUE(AttachGameAndShow(link, app, system));
    ASSERT_NE(link.process, nullptr);
    EXPECT_EQ(link.moduleBase, 0x7FF6A0000000u);
    EXPECT_EQ(link.useAlternative, alternative);
    EXPECT_EQ(system.counters->alive, 1) << "only the game stays open; an earlier attach's handle is closed";
    std::uint32_t code = 0;
    EXPECT_TRUE(link.process->ExitCode(code));
    EXPECT_EQ(code, GameProcess::kStillActive);
    EXPECT_EQ(app.statusLine.status_kind, Acquiring) << "a successful attach leaves the status line to the poll";
    EXPECT_FALSE(app.latches.game_started) << "the main loop sets it after a successful attach";
  }
  // The setting is changed after the attach to show that useAlternative keeps the value read at
  // attach time.
  app.settings.isload_alternative = false;
  EXPECT_TRUE(link.useAlternative) << "the setting is captured at attach, not followed";
  EXPECT_EQ(Log(), "");
}

TEST_F(AttachTest, AnUnreadableModuleListAfterTheVersionMatchedGivesBaseZero) {
  // The search read the name; by the time the base is asked for, the module list cannot be read.
  AddGame(500).moduleReadsAllowed = 1;
  link.moduleBase = 0x1234;
  EXPECT_TRUE(AttachGameAndShow(link, app, system));
  EXPECT_EQ(link.moduleBase, 0u);
  EXPECT_NE(link.process, nullptr);
}

TEST_F(AttachTest, ARefusedVersionSaysSoEveryCheckAndHoldsNoHandle) {
  AddOtherProcesses();
  AddGame(500, 2, 100);
  // No handle is held after a refusal, so each check opens the game again and refuses it again:
  // two checks, two opens.
  for (int check = 0; check < 2; ++check) {
    SCOPED_TRACE(check);
    // The waiting text is set again before each check, so the second check must show Failure anew.
    app.statusLine.Set(Neutral, u"ゲームプロセスを待機中");
    EXPECT_FALSE(AttachGameAndShow(link, app, system));
    EXPECT_EQ(app.statusLine.status_kind, Failure);
    EXPECT_EQ(app.statusLine.status_text.Get(), kRefused1_0_2_100);
    // A refused version sets game_started itself, while a successful attach leaves that latch to
    // the main loop.
    EXPECT_TRUE(app.latches.game_started);
    EXPECT_EQ(link.process, nullptr);
    EXPECT_EQ(system.counters->alive, 0);
  }
  EXPECT_EQ(system.counters->opened, 2) << "only the game is opened, once a check";
  EXPECT_EQ(Log(), "") << "a refused version is shown, not logged";
}

TEST_F(AttachTest, VersionTextAndComparisonAreExact) {
  struct Case {
    std::uint16_t a, b, c, d;
    const char* text;
    bool supported;
  } cases[] = {
      {1, 0, 1, 654, "1.0.1.654", true},
      {1, 0, 2, 100, "1.0.2.100", false},
      {1, 0, 1, 65, "1.0.1.65", false},
      {1, 0, 1, 6540, "1.0.1.6540", false},
      {1, 0, 0, 654, "1.0.0.654", false},
      {0, 1, 1, 654, "0.1.1.654", false},
      {65535, 65535, 65535, 65535, "65535.65535.65535.65535", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    platform::FixedFileInfo info;
    info.fileVersionMS = static_cast<std::uint32_t>(c.a) << 16 | c.b;
    info.fileVersionLS = static_cast<std::uint32_t>(c.c) << 16 | c.d;
    EXPECT_EQ(VersionText(info), c.text);

    FakeProcessSystem machine;
    machine.SetVersion(machine.AddProcess(500, kGame).path, c.a, c.b, c.c, c.d);
    // A new DataHandler and GameLink for each case keep the latch and the link from carrying over
    // between rows.
    DataHandler fresh;
    GameLink attached;
    EXPECT_EQ(AttachGameAndShow(attached, fresh, machine), c.supported);
    EXPECT_EQ(fresh.latches.game_started, !c.supported);
    if (!c.supported) {
      EXPECT_EQ(fresh.statusLine.status_text.Get(), u"この取得ソフトがゲームのバージョン" + Utf8ToWide(c.text) +
                                             u"を対応しておりません。取得ソフトの最新版をダウンロード必要があります。");
    }
  }
}

TEST_F(AttachTest, VersionReadFailuresAreLoggedWithTheirCallAndLevel) {
  // Each row breaks one step of the version read; path and size failures log at ERROR, and every
  // later step logs at FATAL and also sends the same message as a fatal notice.
  struct Case {
    const char* name;
    void (*breakIt)(FakeProcessSystem::Process&, FakeProcessSystem::VersionFile&, FakeProcessSystem&);
    std::string message;
    bool fatal;
  } cases[] = {
      {"path", [](auto& p, auto&, auto&) { p.pathError = 5; }, "GetProcessImageFileNameW: " + ErrorText(5), false},
      {"size", [](auto&, auto& f, auto&) { f.sizeError = 1813; }, "GetFileVersionInfoSizeW: " + ErrorText(1813), false},
      {"info", [](auto&, auto& f, auto&) { f.infoError = 8; }, "GetFileVersionInfoW: " + ErrorText(8), true},
      {"query", [](auto&, auto& f, auto&) { f.queryError = 1813; }, "VerQueryValueW: " + ErrorText(1813), true},
      {"length 0", [](auto&, auto& f, auto& s) { f.length = 0, s.lastError = 1812; },
       "VerQueryValueW, ver_len: " + ErrorText(1812), true},
      {"short block", [](auto&, auto& f, auto& s) { f.length = 20, s.lastError = 1812; },
       "VerQueryValueW, ver_len: " + ErrorText(1812), true},
      {"signature", [](auto&, auto& f, auto& s) { f.block.signature = 0xFEEF04BC, s.lastError = 0; },
       "VerQueryValueW, dwSignature: " + ErrorText(0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log and notices are cleared for each case so the comparison sees only that case's single
    // entry.
    std::filesystem::remove("error.log");
    fatalNotices.clear();
    FakeProcessSystem machine;
    FakeProcessSystem::Process& game = machine.AddProcess(500, kGame);
    FakeProcessSystem::VersionFile& file = machine.SetVersion(game.path, 1, 0, 1, 654);
    c.breakIt(game, file, machine);
    DataHandler fresh;
    fresh.statusLine.Set(Neutral, u"ゲームプロセスを待機中");
    GameLink attached;
    EXPECT_FALSE(AttachGameAndShow(attached, fresh, machine));
    // The expected entry is the fixed clock's prefix, the level in brackets, the message as
    // LoggedBytes writes it, and a blank line ending in CRLF.
    EXPECT_EQ(Log(), std::string("1\x8C\x8E" "2\x93\xFA 3:4.5 [") + (c.fatal ? "FATAL" : "ERROR") + "] " +
                         LoggedBytes(c.message) + "\r\n\r\n");
    EXPECT_EQ(fatalNotices, c.fatal ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    // The game stays held, so the next check does not search (and log) again while it runs.
    EXPECT_NE(attached.process, nullptr);
    EXPECT_EQ(attached.moduleBase, 0u);
    EXPECT_EQ(fresh.statusLine.status_text.Get(), u"ゲームプロセスを待機中");
    EXPECT_FALSE(fresh.latches.game_started);
  }
}

TEST_F(AttachTest, AnUncheckedGameNeverKeepsTheBaseOfAnEarlierGame) {
  // Used to keep the module base learned from an earlier game process when the new one's version
  // could not be read, so the tracker read another process's memory at that address.
  AddGame(500);
  ASSERT_TRUE(AttachGameAndShow(link, app, system));
  ASSERT_EQ(link.moduleBase, FakeProcessMemory::kBase);

  system.processes.clear();  // the game was closed and started again from elsewhere
  // The second game lies in another folder and its path cannot be read, so its version stays
  // unknown; the link must take its process with base 0 and close the first game's handle.
  FakeProcessSystem::Process& second = system.AddProcess(800, kGame, u"D:\\Other");
  second.pathError = 31;
  EXPECT_FALSE(AttachGameAndShow(link, app, system));
  EXPECT_NE(link.process, nullptr);
  EXPECT_EQ(link.moduleBase, 0u);
  EXPECT_EQ(system.counters->alive, 1) << "the first game's handle is closed";
}
