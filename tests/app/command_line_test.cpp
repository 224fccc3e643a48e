/*
 * Checks that StartsInTray finds /tray in any position and any letter case, and turns down near
 * misses: no slash, a dash, extra or trailing characters, a shorter word, an empty argument.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

TEST(CommandLine, OnlyTheTraySwitchIsRead) {
  struct Case {
    std::vector<WideString> arguments;
    bool tray;
  } cases[] = {
      {{}, false},
      {{u"/tray"}, true},
      {{u"/TRAY"}, true},
      {{u"--verbose", u"/tray", u"C:\\other"}, true},
      {{u"tray"}, false},
      {{u"/tray2"}, false},
      {{u"/tra"}, false},
      {{u"-tray"}, false},
      {{u"/tray "}, false},
      {{u""}, false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const WideString& argument : c.arguments) shown += "[" + WideToUtf8(argument) + "]";
    SCOPED_TRACE(shown);
    EXPECT_EQ(StartsInTray(c.arguments), c.tray);
  }
}
