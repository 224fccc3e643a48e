#include "core/data_handler.h"

#include <gtest/gtest.h>

TEST(DataHandler, StartsWithTheInitialValues) {
  DataHandler app;
  EXPECT_FALSE(app.logged_in);
  EXPECT_FALSE(app.login_pending);
  EXPECT_EQ(app.login_failure, LoginFailureNone);
  EXPECT_FALSE(app.game_started);
  EXPECT_FALSE(app.failure_alerted);
  EXPECT_EQ(app.status_kind, Neutral);
  const WideString initial = app.status_text.Get();
  ASSERT_GE(initial.size(), 3u);
  EXPECT_EQ(initial.substr(initial.size() - 3), u"期化中");
  EXPECT_EQ(app.app_version, "1.0.19");
  EXPECT_EQ(app.supported_game_version, "1.0.1.654");
  EXPECT_TRUE(app.key.Get().empty());
  EXPECT_FALSE(app.launch_game);
  EXPECT_FALSE(app.isload_alternative);
}

TEST(DataHandler, HoldsTheStatusColoursAsPlatformColourValues) {
  DataHandler app;
  EXPECT_EQ(app.failure_text_color, 0x1010E3u);  // RGB(227,16,16), not a system red
  EXPECT_EQ(kBarFillColors, (std::array<ColorRef, 3>{0xE8E8E8, 0xCBF6E7, 0xD6D6F1}));
  EXPECT_EQ(kBarOutlineColors, (std::array<ColorRef, 3>{0xAAAAAA, 0x67B59A, 0x8E8ED1}));
  EXPECT_EQ(kBarActiveColors, (std::array<ColorRef, 3>{0xBBBBBB, 0x1EEEA5, 0x5151F1}));
  for (int kind = 0; kind < 3; ++kind) {
    EXPECT_NE(app.bar_fill_brush[kind], 0u) << kind;
    EXPECT_NE(app.bar_outline_pen[kind], 0u) << kind;
    EXPECT_NE(app.bar_active_brush[kind], 0u) << kind;
  }
}

TEST(DataHandler, SetStatusStoresKindAndText) {
  DataHandler app;
  app.SetStatus(Failure, u"FAIL: x");
  EXPECT_EQ(app.status_kind, Failure);
  EXPECT_EQ(app.status_text.Get(), u"FAIL: x");
}

TEST(GuardedText, GetCopiesAndClearEmpties) {
  GuardedText key(u"abc");
  WideString copy = key.Get();
  copy += u"d";
  EXPECT_EQ(key.Get(), u"abc");
  key.Clear();
  EXPECT_TRUE(key.Get().empty());
}
