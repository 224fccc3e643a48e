// What the user sees while the service cannot be reached, under Wine: the main loop with the real
// windows and their platform, the service's side faked. The label's and the bar's messages are
// recorded and compared as a table.

#include <sstream>

#include "app/main_loop.h"
#include "app/offline_status.h"
#include "app/window_loop_platform.h"
#include "tests/support/message_recorder_win.h"
#include "tests/ui/ui_test_fixture.h"
#include "ui/conn_bar.h"

namespace {

// No game; the attach writes its waiting text as the real one does.
struct OfflineServices : LoopServices {
  explicit OfflineServices(DataHandler& app) : app(app) {}
  void StartLogin() override {}
  bool Pump() override { return true; }
  bool HoldsGame() override { return false; }
  bool ReadGameExitCode(std::uint32_t&) override { return false; }
  // Writes the neutral waiting text as the program's attach does and finds no game, so every game
  // check resets the label unless the pass's end replaces it with the offline text.
  bool Attach() override {
    app.statusLine.Set(Neutral, u"ゲームプロセスを待機中");
    return false;
  }
  bool Poll() override { return false; }
  WideString TrackerStatusText() override { return u""; }
  WideString TrackerErrorText() override { return u""; }
  bool ServiceUnreachable() override { return unreachable; }
  int RecordsWaiting() override { return waiting; }

  DataHandler& app;
  bool unreachable = false;
  int waiting = 0;
};

// Turns the three GDI handles into one string, so the bar's colour message and a status kind's
// objects compare as text.
std::wstring Objects(HBRUSH fill, HBRUSH active, HPEN outline) {
  std::wostringstream text;
  text << L"fill " << fill << L", active " << active << L", outline " << outline;
  return text.str();
}

class OfflineStatusTest : public ProgramWindowsTest {
 protected:
  // Passes of the loop until `done` holds (bounded).
  bool PassesUntil(const std::function<bool()>& done) {
    // Bounded at 300 passes, so a change that never shows fails the test instead of hanging it; a
    // pass that reports quit also ends it.
    for (int pass = 0; pass < 300; ++pass) {
      if (!loop.RunPass()) return false;
      if (done()) return true;
    }
    return false;
  }
  // The main window keeps indexes into its instances; these resolve them to the label's and the
  // bar's handles.
  HWND Label() const { return main.instances[static_cast<std::size_t>(main.statusLabelIndex)].handle; }
  HWND Bar() const { return main.instances[static_cast<std::size_t>(main.connBarIndex)].handle; }
  std::wstring KindObjects(StatusKind kind) const {
    return Objects(main.statusObjects.fill[kind], main.statusObjects.active[kind], main.statusObjects.outline[kind]);
  }

  Account account;
  OfflineServices services{app};
  WindowLoopPlatform platform{main, shell};
  MainLoop loop{app, account, services, platform};
};

}  // namespace

TEST_F(OfflineStatusTest, TheLabelAndTheBarSayOfflineWithTheRecordsWaitingAndTheUsualTextComesBack) {
  account.SetKey(u"abc");
  account.LoginAccepted();
  MessageRecorder recorder;
  recorder.Watch(Label(), L"label", [](UINT message, WPARAM, LPARAM lParam) -> std::optional<std::wstring> {
    if (message != WM_SETTEXT) return std::nullopt;
    return std::wstring(reinterpret_cast<const wchar_t*>(lParam));
  });
  recorder.Watch(Bar(), L"bar", [](UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<std::wstring> {
    if (message != kConnBarSetColours) return std::nullopt;
    const auto* pair = reinterpret_cast<const ConnBarBrushes*>(wParam);
    return Objects(pair->fill, pair->active, reinterpret_cast<HPEN>(lParam));
  });
  loop.Start();
  // Per the table below, each shown change is a bar message followed by a label text, so four
  // entries cover the start text and the first game check's waiting text.
  ASSERT_TRUE(PassesUntil([&] { return recorder.Entries().size() >= 4; }));

  const std::wstring offline = L"接続していません！再接続中・・・";
  services.unreachable = true;
  // The offline text replaces the waiting text at the end of a pass, adding one more pair.
  ASSERT_TRUE(PassesUntil([&] { return recorder.Entries().size() >= 6; }));
  // A nonzero count adds the second line with the records waiting.
  services.waiting = 3;
  ASSERT_TRUE(PassesUntil([&] { return recorder.Entries().size() >= 8; }));
  services.unreachable = false;
  services.waiting = 0;
  // The usual text comes back only at the next game check, which can be up to 41 passes away.
  ASSERT_TRUE(PassesUntil([&] { return recorder.Entries().size() >= 10; }));
  // One pass past the tenth entry, so any message it sends is recorded before the comparison.
  loop.RunPass();
  EXPECT_TRUE(recorder.Matches({
      {Bar(), kConnBarSetColours, KindObjects(Neutral)},  // the first text, at the start
      {Label(), WM_SETTEXT, L"取得ソフトを初期化中"},
      {Bar(), kConnBarSetColours, KindObjects(Neutral)},
      {Label(), WM_SETTEXT, L"ゲームプロセスを待機中"},
      {Bar(), kConnBarSetColours, KindObjects(Failure)},
      {Label(), WM_SETTEXT, offline},
      {Bar(), kConnBarSetColours, KindObjects(Failure)},
      {Label(), WM_SETTEXT, offline + L"\r\n記録は保存され、接続後に送信されます（未送信3件）"},
      {Bar(), kConnBarSetColours, KindObjects(Neutral)},  // at the next game check
      {Label(), WM_SETTEXT, L"ゲームプロセスを待機中"},
  }));
  EXPECT_TRUE(fatalNotices.empty()) << testing::PrintToString(fatalNotices);
}

// The label is wide and tall enough for both lines, with the largest count a player will see.
TEST_F(OfflineStatusTest, BothLinesFitTheStatusLabel) {
  HWND label = Label();
  // Measures with the largest count the label is expected to show.
  const WideString text = OfflineStatusText(9999);
  SetWindowTextW(label, AsWide(text));
  RECT client{};
  GetClientRect(label, &client);
  HDC dc = GetDC(label);
  // Selects the label's own font so the measured sizes match what the label draws; the previous
  // object is restored afterwards.
  HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
  // DT_CALCRECT draws nothing and, with DT_WORDBREAK, grows the bottom to the height of the text
  // wrapped at the label's width.
  RECT needed{0, 0, client.right, 0};
  DrawTextW(dc, AsWide(text), -1, &needed, DT_CALCRECT | DT_CENTER | DT_WORDBREAK | DT_EXPANDTABS | DT_NOCLIP);
  // A 10000 px wide rectangle with DT_SINGLELINE gives the second line's unwrapped width in its
  // right edge.
  RECT oneLine{0, 0, 10000, 0};
  DrawTextW(dc, L"記録は保存され、接続後に送信されます（未送信9999件）", -1, &oneLine, DT_CALCRECT | DT_SINGLELINE);
  SelectObject(dc, previous);
  ReleaseDC(label, dc);
  EXPECT_LE(oneLine.right, client.right) << "the second line is wrapped";
  EXPECT_LE(needed.bottom, client.bottom) << "the label shows " << client.bottom << " px of " << needed.bottom;
}
