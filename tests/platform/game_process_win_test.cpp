// The Windows process calls behind the search and the snapshot, against our fake game as a child.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>

#include "platform/process_system.h"
#include "platform/win32/game_process_win.h"
#include "tests/support/fake_game_win.h"

namespace {

// Offset from the game's base address at which the speed is read back as a double; the read below
// adds it to game.base, so it depends on the first module's handle being that base.
constexpr std::uint64_t kSpeedOffset = 0x143B9A8;

// Lowers each UTF-16 unit on its own through towlower, so the tail of the image path can be
// compared whatever case the file system reports; the expected tail is already lower case.
std::u16string Lower(std::u16string text) {
  for (char16_t& c : text) c = static_cast<char16_t>(std::towlower(c));
  return text;
}

// Copies each char into one char16_t, so the result is right only for ASCII text.
std::u16string ToWide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace

// Follows the steps the game search takes: list the processes, find the game's id, open it, take
// its first module and image path, then read its memory at the base plus an offset.
TEST(Win32Process, ReadsTheGameAndKnowsItsModuleNameAndPath) {
  FakeGame game(FakeGame::Build::Supported);
  ASSERT_TRUE(game.started()) << game.error();
  platform::ProcessSystem& system = platform::SystemProcesses();

  std::vector<platform::ListedProcess> listed;
  ASSERT_TRUE(system.ListProcesses(listed));
  const auto entry = std::find_if(listed.begin(), listed.end(),
                                  [&](const platform::ListedProcess& p) { return p.id == game.pid; });
  ASSERT_NE(entry, listed.end()) << "the game's id is not listed";
  EXPECT_EQ(entry->executableName, u"JREAST_TrainSimulator.exe") << "the list names the executable's file";

  std::unique_ptr<platform::OpenedProcess> process = system.Open(game.pid);
  ASSERT_NE(process, nullptr) << GetLastError();
  std::uint64_t module = 0;
  ASSERT_TRUE(process->FirstModule(module));
  EXPECT_EQ(module, game.base) << "the first module's handle is the executable's base address";
  EXPECT_EQ(process->ModuleBaseName(module), u"JREAST_TrainSimulator.exe");
  WideString path;
  std::uint32_t error = 0;
  ASSERT_TRUE(process->ImagePath(path, error)) << error;
  // Only the end of the path is fixed, the folder above it depends on where the fake game was
  // built; the size check keeps substr from starting before the path.
  const std::u16string tail = u"\\v1.0.1.654\\jreast_trainsimulator.exe";
  ASSERT_GE(path.size(), tail.size());
  EXPECT_EQ(Lower(path.substr(path.size() - tail.size())), tail) << WideToUtf8(path);

  // Setting the speed first gives the read a known value; 87.5 is exact in binary, so comparing
  // doubles with EXPECT_EQ holds.
  ASSERT_TRUE(game.Set("speed", "87.5"));
  double speed = 0;
  EXPECT_TRUE(process->Read(game.base + kSpeedOffset, &speed, sizeof speed));
  EXPECT_EQ(speed, 87.5);

  char bytes[16];
  EXPECT_FALSE(process->Read(0x10, bytes, sizeof bytes)) << "an unmapped address reads as a failure";
}

// Opens through OpenForReading rather than the ProcessSystem, as ExitCode and NativeHandle are on
// the Win32Process type.
TEST(Win32Process, ReportsTheExitCodeAndClosesItsHandle) {
  FakeGame game(FakeGame::Build::Supported);
  ASSERT_TRUE(game.started()) << game.error();
  std::unique_ptr<platform::Win32Process> process = platform::OpenForReading(game.pid);
  ASSERT_NE(process, nullptr);

  std::uint32_t code = 0;
  ASSERT_TRUE(process->ExitCode(code));
  // While the child runs, ExitCode succeeds and yields kStillActive; only after the exit command
  // and WaitForExit does it yield the child's 7.
  EXPECT_EQ(code, GameProcess::kStillActive);

  EXPECT_EQ(game.Command("exit 7"), "ok");
  ASSERT_EQ(game.WaitForExit(10000), 7);
  ASSERT_TRUE(process->ExitCode(code));
  EXPECT_EQ(code, 7u);

  void* handle = process->NativeHandle();
  DWORD flags = 0;
  // The handle is shown open before the reset, so the failing call afterwards shows the destructor
  // closed it, not that it was never valid.
  ASSERT_TRUE(GetHandleInformation(handle, &flags));
  process.reset();
  EXPECT_FALSE(GetHandleInformation(handle, &flags)) << "the handle is still open after the object is gone";
}

TEST(Win32Process, OpeningAProcessThatDoesNotExistGivesNone) {
  // Process ids are multiples of 4; an odd one never names a process.
  EXPECT_EQ(platform::SystemProcesses().Open(0x7FFFFFFF), nullptr);
}

TEST(Win32VersionResource, ReadsTheFixedFileInfoOfTheGame) {
  // Each case pairs a build with the high and low halves of the file version its fixed file info
  // must hold.
  struct Case {
    FakeGame::Build build;
    std::uint32_t ms, ls;
  } cases[] = {{FakeGame::Build::Supported, 0x00010000, 0x0001028E}, {FakeGame::Build::Newer, 0x00010000, 0x00020064}};
  platform::ProcessSystem& system = platform::SystemProcesses();
  for (const Case& c : cases) {
    const WideString path = ToWide(FakeGame::ExecutablePath(c.build));
    SCOPED_TRACE(WideToUtf8(path));
    std::uint32_t error = 0;
    // The calls go in the order the version API needs: the size first, a buffer of that size, then
    // the root block read out of that buffer.
    const std::uint32_t size = system.VersionInfoSize(path, error);
    ASSERT_GT(size, 0u) << error;
    std::vector<unsigned char> buffer(size);
    ASSERT_TRUE(system.VersionInfo(path, buffer, error)) << error;
    platform::FixedFileInfo info;
    std::uint32_t length = 0;
    ASSERT_TRUE(system.RootBlock(buffer, info, length, error)) << error;
    // RootBlock reports the length of the block it found, which must be exactly one FixedFileInfo.
    EXPECT_EQ(length, sizeof info);
    EXPECT_EQ(info.signature, platform::FixedFileInfo::kSignature);
    EXPECT_EQ(info.fileVersionMS, c.ms);
    EXPECT_EQ(info.fileVersionLS, c.ls);
  }

  std::uint32_t error = 0;
  // A build without a version resource gives size 0, and then error must hold a nonzero code.
  EXPECT_EQ(system.VersionInfoSize(ToWide(FakeGame::ExecutablePath(FakeGame::Build::NoVersion)), error), 0u);
  EXPECT_NE(error, 0u) << "a failure without an error code";
}
