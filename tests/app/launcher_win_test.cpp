// The launcher with the real shell. Wine has no Steam, so opening its link fails; the shell first
// shows its own error box ("no program configured"), which a user would close and the test closes.

#include <windows.h>
#include <objbase.h>
#include <objidl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/data_handler.h"
#include "app/launcher.h"
#include "platform/shell.h"
#include "core/log.h"
#include "tests/support/temp_folder.h"

namespace {

// Closes the shell's error boxes of this process and counts them.
BOOL CALLBACK CloseShellBox(HWND window, LPARAM closed) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t className[16] = {};
  GetClassNameW(window, className, 16);
  if (pid == GetCurrentProcessId() && lstrcmpW(className, L"#32770") == 0 && IsWindowVisible(window)) {
    PostMessageW(window, WM_COMMAND, IDOK, 0);
    ShowWindow(window, SW_HIDE);  // counted once, even before it has gone
    ++*reinterpret_cast<int*>(closed);
  }
  return TRUE;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Records each COM initialisation ("init FLAGS") and release ("uninit REMAINING") of the thread it is
// registered on.
class InitializeSpy : public IInitializeSpy {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IInitializeSpy)) {
      *object = static_cast<IInitializeSpy*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives on the test's stack
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE PreInitialize(DWORD flags, DWORD) override {
    events.push_back("init " + std::to_string(flags));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostInitialize(HRESULT result, DWORD, DWORD) override { return result; }
  HRESULT STDMETHODCALLTYPE PreUninitialize(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostUninitialize(DWORD remaining) override {
    events.push_back("uninit " + std::to_string(remaining));
    return S_OK;
  }

  std::vector<std::string> events;
};

// Makes `call` on a thread of its own, as the program's threads do, closing the shell's error boxes
// meanwhile, and gives the COM events of that thread.
std::vector<std::string> ComEventsOfAShellCall(const std::function<void()>& call) {
  InitializeSpy spy;
  std::atomic<bool> done{false};
  std::thread caller([&] {
    ULARGE_INTEGER cookie{};
    const HRESULT registered = CoRegisterInitializeSpy(&spy, &cookie);
    if (SUCCEEDED(registered)) {
      call();
      CoRevokeInitializeSpy(cookie);
    } else {
      spy.events.push_back("CoRegisterInitializeSpy failed: " + std::to_string(registered));
    }
    done = true;
  });
  int boxes = 0;
  while (!done) {  // bounded by the test's time-out: a box left open would hold the shell call
    EnumWindows(CloseShellBox, reinterpret_cast<LPARAM>(&boxes));
    Sleep(10);
  }
  caller.join();
  return spy.events;
}

}  // namespace

TEST(RealShell, WasCalledOutsideACOMApartment) {
  // The shell used to be called on threads that had not joined COM, which it may need for extensions.
  const struct Case {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"the launcher's link",
       [] {
         std::uint32_t error = 0;
         platform::SystemShell().ExecuteLink(kSteamGameLink, error);
       }},
      {"the windows' links", [] { platform::SystemShell().OpenInBrowser(kSteamGameLink); }},
  };
  const std::string apartmentThreadedWithoutOle1Dde =
      "init " + std::to_string(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> events = ComEventsOfAShellCall(c.call);
    ASSERT_FALSE(events.empty()) << "no COM apartment around the shell call";
    EXPECT_EQ(events.front(), apartmentThreadedWithoutOle1Dde) << testing::PrintToString(events);
    EXPECT_EQ(events.back(), "uninit 0") << "left again after the call: " << testing::PrintToString(events);
  }
}

TEST(RealShellLauncher, AFailedLaunchIsOneErrorEntryAndIsNotTriedAgain) {
  ScopedWorkingFolder folder;
  ScopedLogHooks platform({[] { return LocalTime{1, 2, 3, 4, 5}; }, [](const std::string&) {}});
  DataHandler app;
  g_dataHandler = &app;

  // The main loop starts the thread once and goes on with its passes meanwhile.
  StartLauncherThread(platform::SystemShell());
  int boxes = 0;
  const ULONGLONG deadline = GetTickCount64() + 60000;
  while (!app.latches.game_started && GetTickCount64() < deadline) {
    EnumWindows(CloseShellBox, reinterpret_cast<LPARAM>(&boxes));
    Sleep(10);
  }
  ASSERT_TRUE(app.latches.game_started) << "the launcher thread did not return within 60 s";
  for (int pass = 0; pass < 50; ++pass) {  // half a second more: the thread does not try again
    EnumWindows(CloseShellBox, reinterpret_cast<LPARAM>(&boxes));
    Sleep(10);
  }

  const std::string log = folder.ReadFile("error.log");
  EXPECT_EQ(log.rfind("1\x8C\x8E" "2\x93\xFA 3:4.5 [ERROR] LaunchApp, ShellExecuteEx: Error value: ", 0), 0u) << log;
  EXPECT_EQ(Count(log, "[ERROR]"), 1u) << log;
  EXPECT_EQ(Count(log, "[FATAL]"), 0u) << log;
  EXPECT_LE(boxes, 1) << "the shell was asked more than once";
  g_dataHandler = nullptr;
}
