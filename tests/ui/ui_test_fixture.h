#pragma once
// Shared by the window tests: FATAL entries are recorded instead of shown, error.log lands in a
// fresh folder, and every window a test creates is destroyed and its class unregistered afterwards,
// so the next test can register the same classes again.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/account.h"
#include "core/data_handler.h"
#include "core/log.h"
#include "tests/support/recording_notify_area.h"
#include "tests/support/recording_shell.h"
#include "tests/support/temp_folder.h"
#include "tests/support/window_harness_win.h"
#include "tracking/run_journal.h"
#include "ui/about_window.h"
#include "ui/debug_key_window.h"
#include "ui/history_window.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/setting_window.h"
#include "ui/win_text.h"
#include "ui/window.h"

class UiTest : public testing::Test {
 protected:
  UiTest()
      : logPlatform({[] { return LocalTime{1, 2, 3, 4, 5}; },
                     [this](const std::string& message) { fatalNotices.push_back(message); }}) {
    window_harness::ResetQuitCount();
  }

  ~UiTest() override {
    for (auto it = tracked.rbegin(); it != tracked.rend(); ++it) window_harness::DestroyAndUnregister(it->first, it->second);
  }

  // Destroy this window (and unregister its class) when the test ends.
  void Track(const Window& window) { tracked.emplace_back(window.handle, std::wstring(AsWide(window.className))); }
  void Track(HWND window, const wchar_t* className) { tracked.emplace_back(window, className); }

  ScopedWorkingFolder folder;
  std::vector<std::string> fatalNotices;
  ScopedLogHooks logPlatform;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  DataHandler app;
  Account account;

 private:
  std::vector<std::pair<HWND, std::wstring>> tracked;
};

// A plain Window to hold controls under test.
class HostWindow : public Window {
 public:
  explicit HostWindow(const char16_t* name = u"HostWindow") {
    className = name;
    title = u"host";
  }
};

// A shown host window with room for the controls under test.
class HostedControlTest : public UiTest {
 protected:
  void SetUp() override {
    host.width = 500;
    host.height = 400;
    const bool created = host.Init(&app, instance);
    Track(host);
    ASSERT_TRUE(created) << testing::PrintToString(fatalNotices);
    ShowWindow(host.handle, SW_SHOW);
    UpdateWindow(host.handle);
  }

  HostWindow host;
};

// A key the windows' tests log in with, shaped like the keys the service gives out.
inline const std::string kPlayersKey = "K3y-0f-the-first-account-7f3a9c21";

// The program's windows built the way start-up builds them: the main window shown, the others
// created hidden and owned by it. Saving the settings and opening links are recorded.
class ProgramWindowsTest : public UiTest {
 protected:
  void SetUp() override {
    main.aboutWindow = &about;
    main.debugKeyWindow = &debugKey;
    main.loginWindow = &login;
    main.settingWindow = &setting;
    main.historyWindow = &history;
    history.journal = &journal;
    history.account = &account;
    login.account = &account;
    login.saveConfig = [this](DataHandler* data) {
      saves.push_back(data);
      return true;
    };
    setting.saveConfig = [this](DataHandler* data) {
      saves.push_back(data);
      savedAlternative.push_back(data->settings.isload_alternative);
      return true;
    };
    setting.setStartAtSignIn = [this](bool wanted) {
      signInRequests.push_back(wanted);
      return !signInTaskRefused;
    };
    const bool created = main.Init(&app, instance);
    for (Window* window :
         std::initializer_list<Window*>{&main, &about, &debugKey, &login, &setting, &history, &history.recordWindow}) {
      Track(*window);
    }
    ASSERT_TRUE(created);
    ShowWindow(main.handle, SW_SHOW);
    UpdateWindow(main.handle);
    main.AfterShow();
    window_harness::PumpFor(50);
  }

  static bool Visible(const Window& window) { return IsWindowVisible(window.handle) != FALSE; }
  static bool Enabled(const Window& window) { return IsWindowEnabled(window.handle) != FALSE; }
  // Posts and waits until `done` holds.
  static bool PostAndWait(const Window& window, UINT message, WPARAM wParam, const std::function<bool()>& done) {
    PostMessageW(window.handle, message, wParam, 0);
    return window_harness::PumpUntil(done);
  }

  RecordingShell shell;
  std::vector<WideString>& openedLinks = shell.opened;
  RecordingNotifyArea notifyArea;
  MainWindow main{shell, notifyArea};
  AboutWindow about;
  DebugKeyWindow debugKey;
  LoginWindow login{shell};
  SettingWindow setting;
  // Kept in memory only (never opened): the history window's rows come from here.
  RunJournal journal{"history.db", [] { return std::int64_t{1797435720}; },
                     [](std::int64_t) { return std::string("2026/12/16 22:41"); }};
  HistoryWindow history{shell};
  std::vector<DataHandler*> saves;
  std::vector<bool> savedAlternative;
  std::vector<bool> signInRequests;  // each turning on (true) or off of the start at sign-in
  bool signInTaskRefused = false;
};

// Wide text for failure messages.
inline std::string Narrow(const WideString& text) { return WideToUtf8(text); }
