#pragma once
// Asks for the account key (取得キー): shown whenever the program has no key, with the reason the
// last login failed. Entering a key stores and saves it and brings the main window back; closing
// this window ends the program.

#include "account/account.h"
#include "platform/shell.h"
#include "ui/settings_saver.h"
#include "ui/window.h"

inline constexpr int kLoginButton = 101;
inline constexpr int kLoginFailureLabel = 102;
inline constexpr int kAccountPageButton = 103;
inline constexpr int kLoginLaunchCheck = 104;

// The key box gives at most this many characters; longer input is cut.
inline constexpr int kMaxKeyLength = 129;

// The failure label's text for a LoginFailureKind; empty for none and for unknown values.
WideString LoginFailureText(std::int32_t loginFailure);

class LoginWindow : public Window {
 public:
  // The shell opens the account page; it outlives the window.
  explicit LoginWindow(platform::Shell& shell = platform::SystemShell()) : shell(shell) {}

  LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
  bool Init(DataHandler* app, HINSTANCE instance) override;
  // Shows the failure text of the account's current login_failure.
  void AfterShow() override;

  HWND keyEdit = nullptr;
  HWND failureLabel = nullptr;
  HWND launchCheck = nullptr;
  SettingsSaver saveConfig;  // the configuration writer; set by the entry point
  Account* account = nullptr;  // takes the key typed; not owned; set by the entry point before Init

 private:
  platform::Shell& shell;
};
