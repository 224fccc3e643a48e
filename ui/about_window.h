#pragma once
// What the program is, the licence notices of the libraries it is built with (in a scroll view),
// and the program's version beside the game version it supports.

#include "ui/window.h"

// The notices shown in the scroll view: the MIT notices of nlohmann-json and cpp-httplib.
extern const wchar_t kLicenceNotices[];
// OpenSSL's acknowledgement, under the notices.
extern const wchar_t kOpenSslAcknowledgement[];

class AboutWindow : public Window {
 public:
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
  bool Init(DataHandler* app, HINSTANCE instance) override;
};
