/*
 * Checks DataHandler's starting state, that a status update stores both its kind and its text, and
 * that GuardedText hands out copies of its text and can be emptied.
 */
#include "core/data_handler.h"

#include <gtest/gtest.h>

TEST(DataHandler, StartsWithTheInitialValues) {
  DataHandler app;
  EXPECT_FALSE(app.latches.game_started);
  EXPECT_FALSE(app.latches.failure_alerted);
  EXPECT_EQ(app.statusLine.status_kind, Neutral);
  const WideString initial = app.statusLine.status_text.Get();
  ASSERT_GE(initial.size(), 3u);
  // Only the last three characters of the initial status text are compared, so the check holds
  // whatever comes before them.
  EXPECT_EQ(initial.substr(initial.size() - 3), u"期化中");
  EXPECT_EQ(app.app_version, BUILD_VERSION) << "the version the build was given (project() in CMakeLists.txt)";
  EXPECT_EQ(app.supported_game_version, "1.0.1.654");
  EXPECT_FALSE(app.settings.launch_game);
  EXPECT_FALSE(app.settings.isload_alternative);
}

TEST(DataHandler, HoldsTheFailureColourAsAPlatformColourValue) {
  DataHandler app;
  EXPECT_EQ(app.failure_text_color, 0x1010E3u);  // RGB(227,16,16), not a system red
}

TEST(DataHandler, SetStatusStoresKindAndText) {
  DataHandler app;
  app.statusLine.Set(Failure, u"FAIL: x");
  EXPECT_EQ(app.statusLine.status_kind, Failure);
  EXPECT_EQ(app.statusLine.status_text.Get(), u"FAIL: x");
}

TEST(GuardedText, GetCopiesAndClearEmpties) {
  GuardedText key(u"abc");
  // Appending to the copy must leave the stored text unchanged, which shows Get returns a value
  // and not a reference into the guarded text.
  WideString copy = key.Get();
  copy += u"d";
  EXPECT_EQ(key.Get(), u"abc");
  key.Clear();
  EXPECT_TRUE(key.Get().empty());
}
