#include "ui/about_window.h"

#include "ui/scroll_view.h"
#include "ui/site_address.h"
#include "ui/win_text.h"

// Copyright lines as published with the libraries: nlohmann-json 3.11 (the licence section of its
// README, which writes the sign ©, as nlohmann-json3-dev ships it) and cpp-httplib 0.11.4 (its
// LICENSE, which writes "(c)"). The MIT paragraphs are those of both packages' licence texts.
const wchar_t kLicenceNotices[] =
    L"json.hpp\n"
    L"Copyright \u00A9 2013-2022 Niels Lohmann\n"
    L"\n"
    L"Permission is hereby granted, free of charge, to any person obtaining a copy of this software and associated "
    L"documentation files (the \"Software\"), to deal in the Software without restriction, including without "
    L"limitation the rights to use, copy, modify, merge, publish, distribute, sublicense, and/or sell copies of the "
    L"Software, and to permit persons to whom the Software is furnished to do so, subject to the following "
    L"conditions:\n"
    L"\n"
    L"The above copyright notice and this permission notice shall be included in all copies or substantial portions "
    L"of the Software.\n"
    L"\n"
    L"cpp-httplib\n"
    L"Copyright (c) 2017 yhirose\n"
    L"\n"
    L"Permission is hereby granted, free of charge, to any person obtaining a copy of this software and associated "
    L"documentation files (the \"Software\"), to deal in the Software without restriction, including without "
    L"limitation the rights to use, copy, modify, merge, publish, distribute, sublicense, and/or sell copies of the "
    L"Software, and to permit persons to whom the Software is furnished to do so, subject to the following "
    L"conditions:\n"
    L"\n"
    L"The above copyright notice and this permission notice shall be included in all copies or substantial portions "
    L"of the Software.\n"
    L"\n"
    L"THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED "
    L"TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL "
    L"THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF "
    L"CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER "
    L"DEALINGS IN THE SOFTWARE.";

const wchar_t kOpenSslAcknowledgement[] =
    L"This product includes software developed by the OpenSSL Project for use in the OpenSSL Toolkit "
    L"(https://www.openssl.org/).";

bool AboutWindow::Init(DataHandler* data, HINSTANCE instance) {
  className = u"AboutWindow";
  title = u"本ソフトについて";
  width = 420;
  height = 450;
  if (!Window::Init(data, instance)) return false;

  // These labels carry WS_CHILD in their style already; _CreateInstance adds it again.
  constexpr std::int32_t kCentredLabel = WS_CHILD | SS_CENTER;  // 0x40000001
  constexpr std::int32_t kLeftLabel = WS_CHILD | SS_LEFT;       // 0x40000000
  // Each call gives text, class, style, y, width and height in 96-DPI pixels. The controls run
  // down the window at 20–40, 40–80, 90–110, 110–290, 310–370 and 370–410.
  _CreateInstance(u"本ソフトについて", u"STATIC", kCentredLabel, 20, 360, 20, AnchorStart, 0);
  // The domain comes from SiteDomain() at run time, and \r\n breaks the static text into two
  // lines.
  _CreateInstance(u"本ソフトは、ゲーム内の運行情報をロコミルのサーバーに送信するソフトです。\r\n送信した情報を" + SiteDomain() +
                      u"でご覧になれます。",
                  u"STATIC", kLeftLabel, 40, 360, 40, AnchorStart, 0);
  _CreateInstance(u"Copyright", u"STATIC", kCentredLabel, 90, 360, 20, AnchorStart, 0);
  // wcslen measures the whole notices array up to its terminator, so the scroll view gets every
  // paragraph. The vertical scroll bar reaches what the 180-pixel box cannot show.
  _CreateInstance(FromWide(kLicenceNotices, wcslen(kLicenceNotices)), u"Scrollview", WS_VSCROLL, 110, 360, 180,
                  AnchorStart, 0);
  _CreateInstance(FromWide(kOpenSslAcknowledgement, wcslen(kOpenSslAcknowledgement)), u"STATIC", kLeftLabel, 310, 360,
                  60, AnchorStart, 0);
  // Both versions are UTF-8 strings on the data handler, converted for the label; its 40 pixels of
  // height hold the two lines.
  _CreateInstance(u"バージョン：v" + Utf8ToWide(data->app_version) + u"\r\n対応するゲームのバージョン：" +
                      Utf8ToWide(data->supported_game_version),
                  u"STATIC", kCentredLabel, 370, 360, 40, AnchorStart, 0);
  return true;
}

// WM_CLOSE is handled here: it returns 0 after hiding the window and re-enabling its owner. Every
// other message leaves handled false for the caller.
LRESULT AboutWindow::HandleMessage(HWND, UINT message, WPARAM, LPARAM, bool& handled) {
  handled = true;
  if (message == WM_CLOSE) {
    HideAndEnableOwner();
    return 0;
  }
  handled = false;
  return 0;
}
