#pragma once
// The user settings as check boxes. A click changes DataHandler at once; closing the window
// saves the configuration and hides the window.

#include "ui/settings_saver.h"
#include "ui/window.h"

inline constexpr int kLaunchGameCheck = 101;
inline constexpr int kAlternativeCheck = 102;
inline constexpr int kRecordGameDataCheck = 104;

class SettingWindow : public Window {
 public:
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
  bool Init(DataHandler* app, HINSTANCE instance) override;
  // Sets the check boxes from the current settings.
  void AfterShow() override;

  HWND launchCheck = nullptr;
  HWND alternativeCheck = nullptr;
  HWND recordCheck = nullptr;
  SettingsSaver saveConfig;  // the configuration writer; set by the entry point
};
