#include "core/display_text.h"

#include <gtest/gtest.h>

TEST(DisplayTextTest, DecodesUtf8AndReplacesStrayBytes) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    WideString wide;
  } cases[] = {
      {"1234M", u"1234M"},
      {"中央\0M"s, u"中央\0M"s},                   // NUL bytes stay characters
      {"\xFF", u"\uFFFD"},                          // a lone byte that is not UTF-8
      {"a\xE4\xB8" "b", u"a\uFFFD\uFFFD" "b"},      // a cut sequence: each stray byte once
      {"\xF0\x9F\x9A\x83\xC0\xAF", u"\U0001F683\uFFFD\uFFFD"},  // overlong form after a valid pair
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(DisplayText(c.bytes), c.wide);
    EXPECT_EQ(Utf8ToWide(DisplayUtf8(c.bytes)), c.wide) << "the same text as UTF-8";
  }
}
