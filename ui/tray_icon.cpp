#include "ui/tray_icon.h"

#include <algorithm>

#include "ui/win_text.h"

namespace {

constexpr UINT kIconId = 1;
constexpr char16_t kEllipsis = u'…';

class ShellNotifyArea final : public NotifyArea {
 public:
  bool Notify(DWORD message, NOTIFYICONDATAW& data) override { return Shell_NotifyIconW(message, &data) != FALSE; }
};

// Copies `text` into a fixed field of the notification data, cut with "…" where it does not fit.
template <std::size_t N>
void CopyCut(wchar_t (&field)[N], const WideString& text) {
  WideString fitted = text;
  if (fitted.size() > N - 1) fitted = fitted.substr(0, N - 2) + kEllipsis;
  std::copy(fitted.begin(), fitted.end(), field);
  field[fitted.size()] = L'\0';
}

}  // namespace

NotifyArea& SystemNotifyArea() {
  static ShellNotifyArea area;
  return area;
}

WideString TrayIcon::TipText(const WideString& status) {
  NOTIFYICONDATAW data{};
  CopyCut(data.szTip, status);
  return FromWide(data.szTip, wcslen(data.szTip));
}

NOTIFYICONDATAW TrayIcon::Data(UINT flags) const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kIconId;
  data.uFlags = flags;
  return data;
}

bool TrayIcon::AddNow() {
  NOTIFYICONDATAW data = Data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
  data.uCallbackMessage = MSG_TRAY_ICON;
  data.hIcon = icon;
  CopyCut(data.szTip, tip);
  added = area.Notify(NIM_ADD, data);
  return added;
}

bool TrayIcon::Add(HWND owner, HICON programIcon, const WideString& status) {
  window = owner;
  icon = programIcon;
  tip = status;
  return AddNow();
}

void TrayIcon::SetTip(const WideString& status) {
  tip = status;
  if (window == nullptr) return;
  if (!added) {
    AddNow();
    return;
  }
  NOTIFYICONDATAW data = Data(NIF_TIP);
  CopyCut(data.szTip, tip);
  // An icon the shell has lost without telling (it ended and no new one has announced itself yet)
  // is added again with the next status.
  if (!area.Notify(NIM_MODIFY, data)) added = false;
}

void TrayIcon::ShowBalloon(const WideString& text) {
  if (window == nullptr || (!added && !AddNow())) return;
  NOTIFYICONDATAW data = Data(NIF_INFO);
  CopyCut(data.szInfo, text);
  CopyCut(data.szInfoTitle, u"ロコミル取得ソフト");
  data.dwInfoFlags = NIIF_WARNING;
  area.Notify(NIM_MODIFY, data);
}

void TrayIcon::AddAgain() {
  if (window == nullptr) return;
  // A new shell knows nothing of the old icon: add, never modify.
  AddNow();
}

void TrayIcon::Remove() {
  if (!added) return;
  NOTIFYICONDATAW data = Data(0);
  area.Notify(NIM_DELETE, data);
  added = false;
}
