#pragma once
// The user settings as check boxes. A click changes DataHandler at once (and turns the start at
// sign-in on or off); closing the window saves the configuration and hides the window.

#include "ui/settings_saver.h"
#include "ui/window.h"

inline constexpr int kLaunchGameCheck = 101;
inline constexpr int kAlternativeCheck = 102;
inline constexpr int kStartAtSignInCheck = 103;
inline constexpr int kRecordGameDataCheck = 104;
inline constexpr int kSignInFailureLabel = 113;

inline constexpr char16_t kSignInFailureText[] = u"自動起動を設定できませんでした。";

class SettingWindow : public Window {
 public:
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
  bool Init(DataHandler* app, HINSTANCE instance) override;
  // Sets the check boxes from the current settings.
  void AfterShow() override;

  HWND launchCheck = nullptr;
  HWND alternativeCheck = nullptr;
  HWND startAtSignInCheck = nullptr;
  HWND recordCheck = nullptr;
  HWND signInFailureLabel = nullptr;  // empty until turning the start at sign-in on or off fails
  SettingsSaver saveConfig;  // the configuration writer; set by the entry point
  StartAtSignInSetter setStartAtSignIn;  // the sign-in task's keeper; set by the entry point

 private:
  void ChangeStartAtSignIn();
};
