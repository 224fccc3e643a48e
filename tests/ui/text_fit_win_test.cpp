// Every text of every window fits its control at 96, 144 and 192 DPI. Each static text, button and
// check box's text is measured with the control's own font and compared with the part of the control
// the window shows; the service's address is the longest a release may carry.
//
// The windows are those of the window gallery, built the way start-up builds them, with the gallery's
// sample state, and brought to each DPI by the message the system sends when a window moves to a
// monitor of that DPI.

#include <algorithm>

#include "app/offline_status.h"
#include "tests/ui/move_to_dpi.h"
#include "tests/ui/ui_test_fixture.h"
#include "ui/dpi.h"
#include "ui/site_address.h"

namespace {

// The longest web site domain a release may carry: scripts/release.sh refuses a --site-url whose
// host (with its port, if it has one) is longer than 20 characters. Made of wide letters, since Windows' own font is proportional
// (under Wine the mapped Japanese font gives every letter the same width).
constexpr char16_t kLongestSiteDomain[] = u"www.locomil-mwmw.com";
static_assert(std::size(kLongestSiteDomain) - 1 == 20);

// The sides of a rectangle in the parent's client coordinates.
struct Span {
  int begin, end;
};

// What a control's text needs, against what the control shows of it.
struct Measured {
  SIZE needed;          // the text's size, with the check box's box and gap
  int boxAndGap;        // a check box's box and the gap after it; 0 for other controls
  Span horizontal;      // where the text would lie, in the parent's coordinates
  Span shownHorizontal;  // what the control shows of the parent's client area
  Span vertical;
  Span shownVertical;
};

std::wstring ClassOf(HWND control) {
  wchar_t name[64] = L"";
  GetClassNameW(control, name, 64);
  return name;
}

bool IsCheckBox(LONG_PTR style) {
  const LONG_PTR type = style & BS_TYPEMASK;
  return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE ||
         type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

Span Centred(int begin, int end, int length) {
  const int middle = begin + (end - begin) / 2;
  return {middle - length / 2, middle - length / 2 + length};
}

// Measures one control's text in its font at its window's DPI.
//   - A centred label, a button or a check box holds each of its lines on one line: the text's width
//     (GetTextExtentPoint32W; DrawTextW without word breaks for several lines) and height.
//   - A left-aligned label is a paragraph, wrapped at its width (DrawTextW with DT_CALCRECT and
//     DT_WORDBREAK): its lines must fit its height, and no word may stand out of its width.
//   - A push button's text stays inside its edges; a check box's text starts after its box (the
//     menu check mark's size at the DPI, SM_CXMENUCHECK, and at least the box's 13 pixels at 96
//     DPI, scaled) and a gap of half a digit's width, where the button control puts it.
Measured Measure(HWND control, UINT dpi) {
  const std::wstring text = AsWide(WindowText(control));
  const LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
  const bool button = _wcsicmp(ClassOf(control).c_str(), L"Button") == 0;
  const bool checkBox = button && IsCheckBox(style);
  const bool paragraph = !button && (style & SS_TYPEMASK) == SS_LEFT;
  const bool severalLines = text.find(L'\n') != std::wstring::npos;

  RECT client{};
  GetClientRect(control, &client);
  HDC dc = GetDC(control);
  HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  SIZE needed{};
  if (paragraph) {
    RECT bounds{0, 0, client.right, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &bounds, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS);
    needed = {bounds.right - bounds.left, bounds.bottom - bounds.top};
  } else if (severalLines) {
    RECT bounds{0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &bounds, DT_CALCRECT | DT_EXPANDTABS);
    needed = {bounds.right - bounds.left, bounds.bottom - bounds.top};
  } else {
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &needed);
  }
  int leftOffset = 0;
  if (checkBox) {
    int digit = 0;
    GetCharWidth32W(dc, L'0', L'0', &digit);
    // The box is 13 pixels at 96 DPI where the system metric says less (Wine says 11 and draws 13).
    const int box = std::max(SystemMetricForDpi(SM_CXMENUCHECK, dpi), ScaledForDpi(13, dpi));
    leftOffset = box + digit / 2;
    needed.cx += leftOffset;
    needed.cy = std::max<LONG>(needed.cy, box);
  } else if (button) {
    const int edges = 2 * SystemMetricForDpi(SM_CXEDGE, dpi);
    needed.cx += edges;
    needed.cy += edges;
  }
  SelectObject(dc, previous);
  ReleaseDC(control, dc);

  // What the window shows of the control: the control's rectangle cut by the parent's client area.
  const RECT placed = window_harness::PlacementInParent(control);
  RECT parentClient{};
  GetClientRect(GetParent(control), &parentClient);
  Measured result{};
  result.needed = needed;
  result.boxAndGap = leftOffset;
  result.shownHorizontal = {std::max(placed.left, parentClient.left), std::min(placed.right, parentClient.right)};
  result.shownVertical = {std::max(placed.top, parentClient.top), std::min(placed.bottom, parentClient.bottom)};
  const bool centred = !paragraph && !checkBox;  // SS_CENTER labels and push buttons
  result.horizontal = centred ? Centred(placed.left, placed.right, needed.cx)
                              : Span{static_cast<int>(placed.left), static_cast<int>(placed.left + needed.cx)};
  // Labels draw from their top, buttons and check boxes centre their text vertically.
  result.vertical = button ? Centred(placed.top, placed.bottom, needed.cy)
                           : Span{static_cast<int>(placed.top), static_cast<int>(placed.top + needed.cy)};
  return result;
}

bool Inside(Span inner, Span outer) { return inner.begin >= outer.begin && inner.end <= outer.end; }

std::string SpanText(Span span) { return std::to_string(span.begin) + ".." + std::to_string(span.end); }

class TextFitTest : public ProgramWindowsTest {
 protected:
  // Puts the longest site domain in place of the build's in every text that shows it; returns how
  // many texts do.
  int ShowTheLongestSiteDomain() {
    const WideString domain = SiteDomain();
    int shown = 0;
    for (Window* window : Windows()) {
      for (const ControlInstance& control : window->instances) {
        WideString text = WindowText(control.handle);
        const std::size_t at = text.find(domain);
        if (at == WideString::npos) continue;
        text.replace(at, domain.size(), kLongestSiteDomain);
        SetWindowTextW(control.handle, AsWide(text));
        ++shown;
      }
    }
    return shown;
  }

  std::vector<Window*> Windows() { return {&main, &login, &setting, &about, &debugKey, &history}; }

  // The control's text when it does not fit, with what it needs and what it has; empty when it fits.
  static std::string Misfit(const Window& window, HWND control) {
    const std::wstring className = ClassOf(control);
    if (_wcsicmp(className.c_str(), L"Static") != 0 && _wcsicmp(className.c_str(), L"Button") != 0) return "";
    if (WindowText(control).empty()) return "";
    const Measured m = Measure(control, window.dpi);
    if (Inside(m.horizontal, m.shownHorizontal) && Inside(m.vertical, m.shownVertical)) return "";
    return "\n  " + Narrow(window.className) + " at " + std::to_string(window.dpi) + " DPI: \"" +
           Narrow(WindowText(control)) + "\" needs " + std::to_string(m.needed.cx) + " x " +
           std::to_string(m.needed.cy) + (m.boxAndGap > 0 ? " (box and gap " + std::to_string(m.boxAndGap) + ")" : "") +
           " at x " + SpanText(m.horizontal) + ", y " + SpanText(m.vertical) +
           "; shown: x " + SpanText(m.shownHorizontal) + ", y " + SpanText(m.shownVertical);
  }

  static std::string Misfits(const Window& window) {
    std::string found;
    for (const ControlInstance& control : window.instances) found += Misfit(window, control.handle);
    return found;
  }
};

TEST_F(TextFitTest, EveryTextFitsItsControlAtEveryDpi) {
  // The main window's line to the web site, the login window's request and the About window's
  // description.
  ASSERT_EQ(ShowTheLongestSiteDomain(), 3);
  // Texts the windows show besides the gallery's: the offline status with the largest count a player
  // will see, each login failure, the Settings window's failure.
  struct Alternative {
    HWND control;
    std::vector<WideString> texts;
  } alternatives[] = {
      {main.instances[static_cast<std::size_t>(main.statusLabelIndex)].handle, {OfflineStatusText(9999)}},
      {login.failureLabel,
       {LoginFailureText(LoginFailureKeyRejected), LoginFailureText(LoginFailureOther),
        LoginFailureText(LoginFailureNoKey)}},
      {setting.signInFailureLabel, {kSignInFailureText}},
  };

  std::string misfits;
  for (UINT dpi : {96u, 144u, 192u}) {
    for (Window* window : Windows()) {
      MoveToDpi(*window, dpi);
      ASSERT_EQ(window->dpi, dpi) << Narrow(window->className);
      // Each label in its font of the DPI: the window's font, at 12 pixels for 96 DPI.
      LOGFONTW font{};
      GetObjectW(window->font, sizeof font, &font);
      EXPECT_EQ(font.lfHeight, -ScaledForDpi(12, dpi)) << Narrow(window->className);
      misfits += Misfits(*window);
    }
    for (const Alternative& alternative : alternatives) {
      const WideString shown = WindowText(alternative.control);
      for (const WideString& text : alternative.texts) {
        SetWindowTextW(alternative.control, AsWide(text));
        for (Window* window : Windows()) {
          if (GetParent(alternative.control) == window->handle) misfits += Misfit(*window, alternative.control);
        }
      }
      SetWindowTextW(alternative.control, AsWide(shown));
    }
  }
  EXPECT_EQ(misfits, "") << "texts that do not fit:";
  EXPECT_TRUE(fatalNotices.empty()) << testing::PrintToString(fatalNotices);
}

}  // namespace
