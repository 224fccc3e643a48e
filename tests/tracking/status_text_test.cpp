/*
 * Checks two renderings of a SessionState. StatusText turns the stage into Japanese status text
 * with the line's display name and the train number. DumpLines turns the state into debug lines.
 * Each case sets the fields directly and compares the exact output.
 */
#include "tracking/status_text.h"

#include <gtest/gtest.h>

TEST(StatusTextTest, StatusTextByStage) {
  using namespace std::string_literals;
  struct Case {
    std::int32_t status;
    std::string line;
    std::string train;
    WideString text;
  } cases[] = {
      {1, "chuo", "1234M", u"メニュー"},
      {2, "chuo", "", u"ロード完了 (中央線快速電車, )"},
      {3, "keihintohoku", "1234M", u"運転中 (京浜東北・根岸線, 1234M)"},
      {4, "abc", "9M", u"停車中 (不明（abc）, 9M)"},
      {4, "chuo", "12\0\0"s, u"停車中 (中央線快速電車, 12\0\0)"s},  // NUL bytes stay
      {7, "chuo", "1M", u"不明 (中央線快速電車, 1M)"},
      {0, "chuo", "1M", u"不明"},
  };
  // Stages 1 and 0 give the stage text alone. Stages 2 to 4 and 7 add the line's name and the
  // train, and an unknown line shows as 不明 with its id in brackets.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    SessionState session;
    session.status = static_cast<SessionStatus>(c.status);
    session.lineId = c.line;
    session.trainNum = c.train;
    EXPECT_EQ(StatusText(session), c.text);
  }
}

TEST(SessionStateTest, DumpLinesForTheGameSection) {
  SessionState s;
  s.status = SessionStatus::Running;
  s.paused = true;
  s.lineId = "chuo";
  s.trainNum = "1234M";
  s.stationIndex = -1;
  s.minStopDistance = 120.26;
  s.speed = 66.499;
  s.stopGraph = {{1, 2, 3}, {0.5, 1, -2}};
  // Distance 120.26 prints with one decimal and speed 66.499 with two, giving 120.3 and 66.50. The
  // graph shows only its length, here 2.
  EXPECT_EQ(DumpLines(s), (std::vector<std::string>{"STATUS 3 (PAUSE)", "chuo 1234M", "-1,120.3,66.50", "GraphLen: 2"}));

  s.paused = false;
  s.status = SessionStatus::Menu;
  EXPECT_EQ(DumpLines(s)[0], "STATUS 1");
}
