#pragma once
// The notification area as a recorder, for window tests: each Shell_NotifyIconW call with the
// fields that matter, and the answer to give (the shell may not be up yet).

#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <string>
#include <vector>

#include "ui/tray_icon.h"

struct NotifyCall {
  DWORD message = 0;
  HWND window = nullptr;
  UINT id = 0;
  UINT flags = 0;
  UINT callbackMessage = 0;
  std::wstring tip;
  std::wstring info;
};

class RecordingNotifyArea : public NotifyArea {
 public:
  bool Notify(DWORD message, NOTIFYICONDATAW& data) override {
    NotifyCall call;
    call.message = message;
    call.window = data.hWnd;
    call.id = data.uID;
    call.flags = data.uFlags;
    call.callbackMessage = data.uCallbackMessage;
    if (data.uFlags & NIF_TIP) call.tip = data.szTip;
    if (data.uFlags & NIF_INFO) call.info = data.szInfo;
    calls.push_back(call);
    return !shellDown;
  }

  // The calls of one kind, in order.
  std::vector<NotifyCall> Of(DWORD message) const {
    std::vector<NotifyCall> found;
    for (const NotifyCall& call : calls) {
      if (call.message == message) found.push_back(call);
    }
    return found;
  }
  std::vector<std::wstring> Balloons() const {
    std::vector<std::wstring> texts;
    for (const NotifyCall& call : calls) {
      if (call.flags & NIF_INFO) texts.push_back(call.info);
    }
    return texts;
  }

  std::vector<NotifyCall> calls;
  bool shellDown = false;  // every call fails, as before the shell has started
};
