// The run's record window under Wine: opened from the history by its button and by a double-click,
// its stops as the list shows them, stops added while the run is recorded, and the approach graph as
// painted on screen (pixels read back where a trace or a limit must be).

#include "tests/ui/ui_test_fixture.h"

#include <commctrl.h>

#include <algorithm>

#include "ui/stop_graph_view.h"

namespace {

// An approach at a steady `speed` from 480 m to the stop position, braking at notch 4 over the last
// 100 m, and the limits 45 and 75 seen on the way.
StopFigures Stop(std::int32_t station, double speed, std::size_t points = 60) {
  StopFigures stop;
  stop.station = station;
  stop.arrive = {10, station, 30};
  stop.depart = TimeOfDay{10, station + 1, 0};
  stop.dist = 0.25 * station;
  stop.maxSpeed = speed;
  stop.speedLimitMin = 45;
  stop.speedLimitMax = 75;
  for (std::size_t i = 0; i < points; ++i) {
    const double distance = 480.0 - 480.0 * static_cast<double>(i) / static_cast<double>(points - 1);
    stop.stopGraph.push_back({distance, speed, distance > 100 ? 0 : -4});
  }
  return stop;
}

class RunRecordWindowTest : public ProgramWindowsTest {
 protected:
  void SetUp() override {
    ProgramWindowsTest::SetUp();
    account.SetKey(Utf8ToWide(kPlayersKey));
    journal.SetListener([this] { history.Refresh(); });
  }

  RunRecordWindow& record() { return history.recordWindow; }

  void Drive(std::int64_t session, const char* line, const std::vector<StopFigures>& stops, bool ended = true) {
    journal.Started(session, line, "1234G", Account::KeyTag(kPlayersKey));
    journal.Made(session, RecordKind::NewSession);
    for (const StopFigures& stop : stops) journal.Made(session, stop);
    if (ended) journal.Made(session, RecordKind::End);
  }

  void OpenHistory() {
    ASSERT_TRUE(PostAndWait(main, WM_COMMAND, kMenuHistory, [&] { return Visible(history); }));
  }

  static void Select(HWND list, int row) {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
  }
  static int Selected(HWND list) {
    return static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  }
  static int Rows(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }

  static std::vector<std::string> Row(HWND list, int row, int columns) {
    std::vector<std::string> cells;
    for (int column = 0; column < columns; ++column) {
      wchar_t buffer[128] = {};
      LVITEMW item{};
      item.iSubItem = column;
      item.pszText = buffer;
      item.cchTextMax = 128;
      const auto length =
          SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
      cells.push_back(Narrow(FromWide(buffer, static_cast<std::size_t>(length))));
    }
    return cells;
  }

  // The graph as painted, once it has had its turn to paint.
  std::vector<COLORREF> GraphPixels(int& width, int& height) {
    RedrawWindow(record().graph, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    window_harness::PumpFor(50);
    return window_harness::ClientPixels(record().graph, width, height);
  }

  // How many pixels of row `y` between the plot's sides are of `colour`.
  static int CountInRow(const std::vector<COLORREF>& pixels, int width, const RECT& plot, int y, COLORREF colour) {
    int count = 0;
    for (int x = plot.left; x < plot.right; ++x) count += pixels[static_cast<std::size_t>(y * width + x)] == colour;
    return count;
  }
  static int CountInPlot(const std::vector<COLORREF>& pixels, int width, const RECT& plot, COLORREF colour) {
    int count = 0;
    for (int y = plot.top; y < plot.bottom; ++y) count += CountInRow(pixels, width, plot, y, colour);
    return count;
  }

  StopGraphScale ScaleOf(const StopFigures& stop) const {
    RECT client{};
    GetClientRect(history.recordWindow.graph, &client);
    return StopGraphScaleFor(client, stop, history.recordWindow.dpi);
  }
};

TEST_F(RunRecordWindowTest, OpensFromTheHistoryByItsButtonAndByADoubleClick) {
  Drive(1, "中央線快速", {Stop(1, 40), Stop(2, 60)});
  Drive(2, "山手線", {Stop(5, 30)});
  OpenHistory();
  HWND button = GetDlgItem(history.handle, kViewRecordButton);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(Narrow(WindowText(button)), "記録を見る");
  EXPECT_FALSE(IsWindowEnabled(button)) << "no run selected";

  Select(history.list, 1);  // the older run
  EXPECT_TRUE(IsWindowEnabled(button));
  // A record event rewrites the rows: the run stays selected.
  journal.Accepted(1);
  EXPECT_EQ(Selected(history.list), 1);
  EXPECT_TRUE(IsWindowEnabled(button));
  SendMessageW(button, BM_CLICK, 0, 0);
  ASSERT_TRUE(window_harness::PumpUntil([&] { return Visible(record()); }));
  EXPECT_EQ(Narrow(WindowText(record().handle)), "運転の記録");
  EXPECT_EQ(Narrow(WindowText(record().heading)), "中央線快速　1234G　2026/12/16 22:41");
  ASSERT_EQ(Rows(record().list), 2);
  EXPECT_TRUE(Enabled(history)) << "the record is not modal";

  // A double-click on the newer run's row shows that run instead.
  RECT rowRect{};
  rowRect.left = LVIR_BOUNDS;
  ASSERT_TRUE(SendMessageW(history.list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&rowRect)));
  const LPARAM at = MAKELPARAM(rowRect.left + 20, (rowRect.top + rowRect.bottom) / 2);
  SendMessageW(history.list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
  ASSERT_TRUE(window_harness::PumpUntil([&] { return Rows(record().list) == 1; }));
  EXPECT_EQ(Narrow(WindowText(record().heading)), "山手線　1234G　2026/12/16 22:41");
  EXPECT_EQ(Row(record().list, 0, 1)[0], "5");

  ASSERT_TRUE(PostAndWait(record(), WM_CLOSE, 0, [&] { return !Visible(record()); }));
  EXPECT_TRUE(Visible(history));
  EXPECT_TRUE(fatalNotices.empty()) << testing::PrintToString(fatalNotices);
}

TEST_F(RunRecordWindowTest, ListsEachStopWithItsColumnsAndAddsThoseMadeWhileOpen) {
  StopFigures faults = Stop(2, 60);
  faults.overspeed = 81.26;
  faults.kinkyu = true;
  faults.overrun = true;
  faults.dist = -1.2;
  faults.depart.reset();
  Drive(1, "中央線快速", {Stop(1, 40), faults}, false);
  OpenHistory();
  Select(history.list, 0);
  SendMessageW(GetDlgItem(history.handle, kViewRecordButton), BM_CLICK, 0, 0);
  ASSERT_TRUE(window_harness::PumpUntil([&] { return Visible(record()); }));

  HWND header = reinterpret_cast<HWND>(SendMessageW(record().list, LVM_GETHEADER, 0, 0));
  ASSERT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), 8);
  const char* titles[] = {"駅", "到着", "発車", "停止位置との差 (m)", "最高速度 (km/h)", "速度超過", "非常ブレーキ", "オーバーラン"};
  int total = 0;
  for (int i = 0; i < 8; ++i) {
    wchar_t text[64] = {};
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = text;
    column.cchTextMax = 64;
    ASSERT_TRUE(SendMessageW(record().list, LVM_GETCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column)));
    EXPECT_EQ(Narrow(FromWide(text, wcslen(text))), titles[i]);
    total += column.cx;
  }
  RECT listArea{};
  GetClientRect(record().list, &listArea);
  EXPECT_LE(total, listArea.right) << "every column fits without scrolling sideways";
  // The list and the graph beside it, inside the window.
  const RECT listPlace = window_harness::PlacementInParent(record().list);
  const RECT graphPlace = window_harness::PlacementInParent(record().graph);
  RECT client{};
  GetClientRect(record().handle, &client);
  EXPECT_LT(listPlace.right, graphPlace.left);
  EXPECT_LE(graphPlace.right, client.right);

  ASSERT_EQ(Rows(record().list), 2);
  EXPECT_EQ(Row(record().list, 0, 8), (std::vector<std::string>{"1", "10:01:30", "10:02:00", "0.25", "40.0", "", "", ""}));
  EXPECT_EQ(Row(record().list, 1, 8),
            (std::vector<std::string>{"2", "10:02:30", "", "-1.20", "60.0", "81.3", "あり", "あり"}));
  EXPECT_EQ(Selected(record().list), 1) << "the newest stop is shown";

  // The run goes on: each stop made is added and shown.
  journal.Made(1, Stop(3, 50));
  ASSERT_EQ(Rows(record().list), 3);
  EXPECT_EQ(Row(record().list, 2, 1)[0], "3");
  EXPECT_EQ(Selected(record().list), 2);
  // A player looking at an earlier stop keeps looking at it.
  Select(record().list, 0);
  journal.Made(1, Stop(4, 50));
  ASSERT_EQ(Rows(record().list), 4);
  EXPECT_EQ(Selected(record().list), 0);
  // Other records of the run change nothing of the list.
  journal.Accepted(1);
  EXPECT_EQ(Rows(record().list), 4);
  EXPECT_TRUE(fatalNotices.empty()) << testing::PrintToString(fatalNotices);
}

TEST_F(RunRecordWindowTest, TheGraphDrawsTheSelectedStopsSpeedNotchAndLimits) {
  const StopFigures slow = Stop(1, 40), fast = Stop(2, 60);
  Drive(1, "中央線快速", {slow, fast, Stop(3, 50, 0)});
  OpenHistory();
  Select(history.list, 0);
  SendMessageW(GetDlgItem(history.handle, kViewRecordButton), BM_CLICK, 0, 0);
  ASSERT_TRUE(window_harness::PumpUntil([&] { return Visible(record()); }));

  struct Case {
    int row;
    const StopFigures* stop;
    double speed;
  } cases[] = {{0, &slow, 40}, {1, &fast, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    Select(record().list, c.row);
    int width = 0, height = 0;
    const std::vector<COLORREF> pixels = GraphPixels(width, height);
    const StopGraphScale scale = ScaleOf(*c.stop);
    const RECT& plot = scale.plot;
    ASSERT_LT(plot.bottom, height);
    const int plotWidth = plot.right - plot.left;

    // The limits: a line across the plot at 75 and at 45, in that order from the top.
    const int y75 = scale.SpeedY(75), y45 = scale.SpeedY(45), ySpeed = scale.SpeedY(c.speed);
    EXPECT_LT(y75, y45);
    EXPECT_GT(CountInRow(pixels, width, plot, y75, kSpeedLimitColour), plotWidth * 9 / 10);
    EXPECT_GT(CountInRow(pixels, width, plot, y45, kSpeedLimitColour), plotWidth * 9 / 10);
    EXPECT_EQ(CountInPlot(pixels, width, plot, kSpeedLimitColour),
              CountInRow(pixels, width, plot, y75, kSpeedLimitColour) +
                  CountInRow(pixels, width, plot, y45, kSpeedLimitColour))
        << "no other limit line";
    // The steady speed: a line across the plot at its height, from the farthest point to the stop.
    int speedRow = 0;
    for (int y = ySpeed - 1; y <= ySpeed + 1; ++y) {
      speedRow = std::max(speedRow, CountInRow(pixels, width, plot, y, kSpeedTraceColour));
    }
    EXPECT_GT(speedRow, plotWidth * 9 / 10) << "speed " << c.speed << " at y " << ySpeed;
    const int speedPixels = CountInPlot(pixels, width, plot, kSpeedTraceColour);
    EXPECT_LE(speedPixels, plotWidth * 3) << "nothing else of the speed's colour";
    // The notch: neutral over the first 380 m, then the brake at 4 over the last 100 m.
    EXPECT_GT(CountInRow(pixels, width, plot, scale.NotchY(0), kNotchTraceColour),
              (scale.X(100) - scale.X(480)) * 9 / 10);
    EXPECT_GT(CountInRow(pixels, width, plot, scale.NotchY(-4), kNotchTraceColour), (scale.X(0) - scale.X(100)) * 9 / 10);
    EXPECT_NE(pixels[static_cast<std::size_t>(scale.NotchY(-4) * width + scale.X(330))], kNotchTraceColour)
        << "the brake only near the stop";
  }

  // A stop without points: no trace, no limit, and words instead.
  Select(record().list, 2);
  int width = 0, height = 0;
  const std::vector<COLORREF> pixels = GraphPixels(width, height);
  const StopGraphScale scale = ScaleOf(Stop(3, 50, 0));
  for (COLORREF colour : {kSpeedTraceColour, kNotchTraceColour, kSpeedLimitColour}) {
    EXPECT_EQ(CountInPlot(pixels, width, scale.plot, colour), 0) << window_harness::ColourText(colour);
  }
  const int middle = (scale.plot.top + scale.plot.bottom) / 2;
  const RECT inside{scale.plot.left + 2, middle - 8, scale.plot.right - 2, middle + 9};  // within the frame
  int written = 0;
  for (int y = inside.top; y < inside.bottom; ++y) {
    written += inside.right - inside.left - CountInRow(pixels, width, inside, y, kStopGraphBackground);
  }
  EXPECT_GT(written, 20) << "the text in the middle of the plot";
  EXPECT_TRUE(fatalNotices.empty()) << testing::PrintToString(fatalNotices);
}

// The scale holds every point and limit: the farthest point at the left edge, the stop position or
// the farthest overrun at the right edge, the fastest speed and the limits below the top.
TEST_F(RunRecordWindowTest, TheGraphsScaleHoldsEveryPointAndLimit) {
  const RECT client{0, 0, 340, 320};
  struct Case {
    const char* name;
    StopFigures stop;
    double farEdge, nearEdge;
  } cases[] = {
      {"an approach from 480 m", Stop(1, 40), 500, 0},
      {"an overrun", [] {
         StopFigures s = Stop(1, 40);
         s.stopGraph.push_back({-12.5, 3, -9});
         return s;
       }(), 500, -12.5},
      {"the last metres only", [] {
         StopFigures s = Stop(1, 40, 0);
         s.stopGraph = {{8, 12, -2}, {3, 6, -3}, {0.4, 1, -4}};
         return s;
       }(), 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StopGraphScale scale = StopGraphScaleFor(client, c.stop, 96);
    EXPECT_EQ(scale.farDistance, c.farEdge);
    EXPECT_EQ(scale.nearDistance, c.nearEdge);
    EXPECT_EQ(scale.X(c.farEdge), scale.plot.left);
    EXPECT_EQ(scale.X(c.nearEdge), scale.plot.right - 1);
    for (const StopGraphSample& point : c.stop.stopGraph) {
      EXPECT_GE(scale.X(point.distance), scale.plot.left);
      EXPECT_LT(scale.X(point.distance), scale.plot.right);
      EXPECT_GT(scale.SpeedY(point.speed), scale.plot.top) << point.speed;
      EXPECT_GT(scale.NotchY(point.mascon), scale.plot.top - 1);
      EXPECT_LT(scale.NotchY(point.mascon), scale.plot.bottom);
    }
    EXPECT_GT(scale.SpeedY(75), scale.plot.top) << "the higher limit below the top";
    EXPECT_EQ(scale.SpeedY(0), scale.plot.bottom - 1);
  }
}

}  // namespace
