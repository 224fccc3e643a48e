// The process search, the attach step and the snapshot against real processes: our fake game builds
// (tests/fixtures/fake_game) run as children and are found, opened and read through the Windows calls.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/error_text.h"
#include "app/game_attach_status.h"
#include "gamelink/game_snapshot.h"
#include "core/log.h"
#include "platform/win32/game_process_win.h"
#include "tests/support/fake_game_win.h"
#include "tests/support/logged_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

// The real process calls, with every handle that was opened noted, so that a test can check which
// of them are still open.
class RecordingSystem : public platform::ProcessSystem {
 public:
  // The list is copied into lastList whatever the result, so a test can look at what the real call
  // listed.
  bool ListProcesses(std::vector<platform::ListedProcess>& processes) override {
    const bool listed = real.ListProcesses(processes);
    lastList = processes;
    return listed;
  }
  std::unique_ptr<platform::OpenedProcess> Open(std::uint32_t id) override {
    std::unique_ptr<platform::OpenedProcess> opened = real.Open(id);
    // Only handles of Win32Process objects are recorded; the handle is noted before the object is
    // handed on, so it is in the record even after its owner closes it.
    if (auto* process = dynamic_cast<platform::Win32Process*>(opened.get())) handles.push_back(process->NativeHandle());
    return opened;
  }
  // The version calls pass straight through; only listing and opening are recorded.
  std::uint32_t VersionInfoSize(const WideString& path, std::uint32_t& error) override {
    return real.VersionInfoSize(path, error);
  }
  bool VersionInfo(const WideString& path, std::vector<unsigned char>& buffer, std::uint32_t& error) override {
    return real.VersionInfo(path, buffer, error);
  }
  bool RootBlock(const std::vector<unsigned char>& buffer, platform::FixedFileInfo& block, std::uint32_t& length,
                 std::uint32_t& error) override {
    return real.RootBlock(buffer, block, length, error);
  }
  std::uint32_t LastError() override { return real.LastError(); }

  // Handles opened by the search that are still open, leaving out `held`.
  int OpenHandlesBesides(void* held) const {
    int open = 0;
    for (void* handle : handles) {
      DWORD flags = 0;
      if (handle != held && GetHandleInformation(handle, &flags)) ++open;
    }
    return open;
  }

  platform::ProcessSystem& real = platform::SystemProcesses();
  std::vector<void*> handles;
  std::vector<platform::ListedProcess> lastList;
};

// Gives the link's native handle, or nullptr when the link holds no Win32Process, so every
// recorded handle then counts as extra.
void* HeldHandle(const GameLink& link) {
  auto* process = dynamic_cast<platform::Win32Process*>(link.process.get());
  return process ? process->NativeHandle() : nullptr;
}

class RealAttachTest : public testing::Test {
 protected:
  RealAttachTest()
      : platform({[] { return LocalTime{1, 2, 3, 4, 5}; },
                  [this](const std::string& message) { fatalNotices.push_back(message); }}) {}

  std::string Log() const { return folder.ReadFile("error.log"); }

  ScopedWorkingFolder folder;
  std::vector<std::string> fatalNotices;
  ScopedLogHooks platform;
  RecordingSystem system;
  DataHandler app;
  GameLink link;
};

// Spells bytes for a text value of the fake game's "set" command.
std::string Escaped(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    char escape[5];
    // Four characters plus the terminating NUL fill the five-byte buffer exactly.
    std::snprintf(escape, sizeof escape, "\\x%02X", c);
    text += escape;
  }
  return text;
}

}  // namespace

TEST_F(RealAttachTest, NoGameRunningMeansWaitingAndNothingLogged) {
  EXPECT_FALSE(AttachGameAndShow(link, app, system));
  EXPECT_EQ(app.statusLine.status_kind, Neutral);
  EXPECT_EQ(app.statusLine.status_text.Get(), u"ゲームプロセスを待機中");
  EXPECT_EQ(link.process, nullptr);
  EXPECT_EQ(Log(), "");
  // The search read the real process list, which holds this test program under its own name, and
  // opened nothing: no process is named like the game.
  const auto self = std::find_if(system.lastList.begin(), system.lastList.end(),
                                 [](const platform::ListedProcess& p) { return p.id == GetCurrentProcessId(); });
  ASSERT_NE(self, system.lastList.end()) << "this test program is not in the process list";
  wchar_t path[MAX_PATH] = {};
  ASSERT_NE(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  const std::wstring fullPath(path);
  // The name is the part after the last slash or backslash; with neither, npos plus one wraps to 0
  // and the whole path is kept.
  const std::wstring ownName = fullPath.substr(fullPath.find_last_of(L"\\/") + 1);
  // Each wchar_t is widened into the WideString element by element to compare with the listed
  // name.
  EXPECT_EQ(self->executableName, WideString(ownName.begin(), ownName.end()));
  // The search opened nothing, because nothing is listed under the game's name.
  EXPECT_TRUE(system.handles.empty()) << system.handles.size() << " processes were opened";
}

TEST_F(RealAttachTest, TheSupportedGameIsAttachedAndEveryRowReadsWhatTheGameHolds) {
  FakeGame game(FakeGame::Build::Supported);
  ASSERT_TRUE(game.started()) << game.error();

  // Padding with 'z' to the full 128 bytes leaves no NUL, so the snapshot must read the whole
  // width and still get lineId keihintohoku.
  std::string lineBytes = "Lines/keihintohoku/data/\xE4\xBA\xAC\xE6\x9D\xB1";  // ends in 京東 (UTF-8)
  lineBytes.resize(128, 'z');  // the whole width, no NUL
  // The length constructor keeps the embedded NULs, so all 12 bytes reach the game and come back;
  // trainNum comes out as 1234M from these bytes.
  const std::string trainBytes("1234M_05\0\0ab", 12);
  const struct {
    const char* variable;
    std::string value;
  } settings[] = {
      {"isLoaded.main", "0x11"}, {"isLoaded.alternative", "0x22"}, {"isPaused", "0x33"}, {"isRunning", "0x44"},
      {"trainNumRaw", Escaped(trainBytes)}, {"lineRaw", Escaped(lineBytes)}, {"stationIndex", "7"},
      {"speed", "45.625"}, {"speedLimit", "95"}, {"stopDistance", "-12.375"}, {"powerNotch", "3"},
      {"brakeNotch", "2"}, {"bp", "490.25"}, {"clockTime", "10:15:30"}, {"arrivalTime", "11:16:45"},
      {"departureTime", "12:17:50"},
  };
  for (const auto& setting : settings) ASSERT_TRUE(game.Set(setting.variable, setting.value)) << setting.variable;

  for (bool alternative : {false, true}) {
    SCOPED_TRACE(alternative ? "alternative loaded flag" : "main loaded flag");
    app.settings.isload_alternative = alternative;
    // On failure the status text and the log are printed to show why the attach failed.
    ASSERT_TRUE(AttachGameAndShow(link, app, system)) << WideToUtf8(app.statusLine.status_text.Get()) << "\n" << Log();
    EXPECT_EQ(link.moduleBase, game.base);
    EXPECT_EQ(link.useAlternative, alternative);
    // Only the link's handle is still open; every other handle the search opened has been closed.
    EXPECT_EQ(system.OpenHandlesBesides(HeldHandle(link)), 0);
    std::uint32_t code = 0;
    ASSERT_TRUE(link.process->ExitCode(code));
    EXPECT_EQ(code, GameProcess::kStillActive);

    GameSnapshot s;
    ASSERT_TRUE(TakeSnapshot(link.process.get(), s, link.moduleBase, link.useAlternative));
    // Both loaded flags are set to different values, so the one read shows which address
    // useAlternative picked.
    EXPECT_EQ(s.isLoaded, alternative ? 0x22 : 0x11);
    EXPECT_EQ(s.isPaused, 0x33);
    EXPECT_EQ(s.isRunning, 0x44);
    EXPECT_EQ(std::string(s.trainNumRaw.data(), 12), trainBytes);
    EXPECT_EQ(std::string(s.lineRaw.data(), 128), lineBytes);
    EXPECT_EQ(s.lineId, "keihintohoku");
    EXPECT_EQ(s.trainNum, "1234M");
    EXPECT_EQ(s.stationIndex, 7);
    EXPECT_EQ(s.speed, 45.625);
    EXPECT_EQ(s.speedLimit, 95);
    EXPECT_EQ(s.stopDistance, -12.375);
    EXPECT_EQ(s.powerNotch, 3);
    EXPECT_EQ(s.brakeNotch, 2);
    // mascon is not set in the game; with power notch 3 and brake notch 2 the snapshot gives -2.
    EXPECT_EQ(s.mascon, -2);
    EXPECT_EQ(s.bp, 490.25);
    EXPECT_EQ(s.clockTime, (std::array<std::int32_t, 3>{10, 15, 30}));
    EXPECT_EQ(s.arrivalTime, (std::array<std::int32_t, 3>{11, 16, 45}));
    EXPECT_EQ(s.departureTime, (std::array<std::int32_t, 3>{12, 17, 50}));
  }

  // A change in the game shows in the next snapshot: nothing is cached.
  ASSERT_TRUE(game.Set("speed", "-0.5"));
  GameSnapshot next;
  ASSERT_TRUE(TakeSnapshot(link.process.get(), next, link.moduleBase, link.useAlternative));
  EXPECT_EQ(next.speed, -0.5);
  EXPECT_EQ(Log(), "");
  EXPECT_FALSE(app.latches.game_started);
}

TEST_F(RealAttachTest, ANewerGameIsRefusedOnEveryCheckAndNoHandleIsHeld) {
  FakeGame game(FakeGame::Build::Newer);
  ASSERT_TRUE(game.started()) << game.error();
  for (int check = 0; check < 2; ++check) {
    SCOPED_TRACE(check);
    app.statusLine.Set(Neutral, u"ゲームプロセスを待機中");
    EXPECT_FALSE(AttachGameAndShow(link, app, system));
    EXPECT_EQ(app.statusLine.status_kind, Failure);
    EXPECT_EQ(app.statusLine.status_text.Get(),
              u"この取得ソフトがゲームのバージョン1.0.2.100を対応しておりません。取得ソフトの最新版をダウンロード必要があります。");
    EXPECT_TRUE(app.latches.game_started);
    EXPECT_EQ(link.process, nullptr);
    // nullptr excludes nothing: after a refusal no handle the search opened is still open.
    EXPECT_EQ(system.OpenHandlesBesides(nullptr), 0);
  }
  EXPECT_EQ(Log(), "");
}

TEST_F(RealAttachTest, TwoRunningGamesCountAsNoneAndBothHandlesAreClosed) {
  FakeGame first(FakeGame::Build::Supported);
  FakeGame second(FakeGame::Build::Supported);
  ASSERT_TRUE(first.started()) << first.error();
  ASSERT_TRUE(second.started()) << second.error();
  // Neither game is attached, both handles are closed again, and nothing is logged.
  EXPECT_FALSE(AttachGameAndShow(link, app, system));
  EXPECT_EQ(link.process, nullptr);
  EXPECT_EQ(app.statusLine.status_kind, Neutral);
  EXPECT_EQ(app.statusLine.status_text.Get(), u"ゲームプロセスを待機中");
  EXPECT_EQ(system.OpenHandlesBesides(nullptr), 0);
  EXPECT_EQ(Log(), "");

  // One of them closed: the other is the game.
  second.End();
  EXPECT_TRUE(AttachGameAndShow(link, app, system));
  EXPECT_EQ(link.moduleBase, first.base);
}

TEST_F(RealAttachTest, AFileNameDifferingOnlyInCaseIsNotTheGame) {
  // A build whose file name differs from the game's only in case is opened when listed, since the
  // listed name is matched without regard to case, but is refused by the exact module name check.
  FakeGame otherCase(FakeGame::Build::OtherCase);
  ASSERT_TRUE(otherCase.started()) << otherCase.error();
  EXPECT_FALSE(AttachGameAndShow(link, app, system));
  EXPECT_EQ(app.statusLine.status_text.Get(), u"ゲームプロセスを待機中");
  EXPECT_EQ(system.OpenHandlesBesides(nullptr), 0);

  // Beside the real game it is no second game either.
  FakeGame game(FakeGame::Build::Supported);
  ASSERT_TRUE(game.started()) << game.error();
  EXPECT_TRUE(AttachGameAndShow(link, app, system));
  EXPECT_EQ(link.moduleBase, game.base);
}

TEST_F(RealAttachTest, AGameWithoutVersionResourceIsLoggedOnceAndHeld) {
  FakeGame game(FakeGame::Build::NoVersion);
  ASSERT_TRUE(game.started()) << game.error();
  const std::string executable = FakeGame::ExecutablePath(FakeGame::Build::NoVersion);
  const std::wstring path(executable.begin(), executable.end());
  // A sentinel set first ensures the error read next comes from this call, so the expected text
  // matches whatever this system reports instead of a fixed code.
  SetLastError(0xdeadbeef);
  ASSERT_EQ(GetFileVersionInfoSizeW(path.c_str(), nullptr), 0u);
  const DWORD expectedError = GetLastError();

  EXPECT_FALSE(AttachGameAndShow(link, app, system));
  EXPECT_EQ(Log(), "1\x8C\x8E" "2\x93\xFA 3:4.5 [ERROR] GetFileVersionInfoSizeW: " +
                       LoggedBytes(ErrorText(expectedError)) + "\r\n\r\n");
  EXPECT_TRUE(fatalNotices.empty());
  // The link keeps the process although the version is unknown, with base 0.
  EXPECT_NE(link.process, nullptr) << "held, so the main loop does not search again while it runs";
  EXPECT_EQ(link.moduleBase, 0u);
  GameSnapshot s;
  // With base 0 the snapshot read fails rather than reading memory at an unknown address.
  EXPECT_FALSE(TakeSnapshot(link.process.get(), s, link.moduleBase, link.useAlternative));
}
