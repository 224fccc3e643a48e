#include "core/text_conversion.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(Utf8ToWide, DecodesEveryLengthOfSequence) {
  EXPECT_EQ(Utf8ToWide("A"), u"A");
  EXPECT_EQ(Utf8ToWide("\xC3\xA9"), u"\u00E9");
  EXPECT_EQ(Utf8ToWide("京浜東北"), u"京浜東北");
  // U+1F683 (railway car) becomes a surrogate pair.
  EXPECT_EQ(Utf8ToWide("\xF0\x9F\x9A\x83"), WideString({0xD83D, 0xDE83}));
  EXPECT_EQ(Utf8ToWide(std::string("a\0b", 3)), WideString(u"a\0b", 3));
  EXPECT_EQ(Utf8ToWide(""), u"");
}

TEST(Utf8ToWide, RefusesBytesThatAreNotUtf8) {
  const std::string invalid[] = {
      "\xFF",              // a lone 0xFF
      "\x80",              // a continuation byte without a lead
      "\xE4\xBA",          // cut short
      "\xC0\xAF",          // overlong '/'
      "\xED\xA0\x80",      // an encoded surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "ok\xE4\x41\x41",    // a lead followed by plain bytes
  };
  for (const std::string& bytes : invalid) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    try {
      Utf8ToWide(bytes);
      ADD_FAILURE() << "no error";
    } catch (const std::range_error& error) {
      EXPECT_STREQ(error.what(), "bad conversion");
    }
  }
}

TEST(WideToUtf8, EncodesEachUnitOnItsOwn) {
  EXPECT_EQ(WideToUtf8(u"key 1&2"), "key 1&2");
  EXPECT_EQ(WideToUtf8(u"中央線"), "中央線");
  // A character outside the BMP: two three-byte sequences, six bytes, not one four-byte sequence.
  const std::string encoded = WideToUtf8(WideString({0xD83D, 0xDE83}));
  EXPECT_EQ(encoded, "\xED\xA0\xBD\xED\xBA\x83");
  EXPECT_EQ(encoded.size(), 6u);
  // A lone surrogate is encoded too: this direction never fails.
  EXPECT_EQ(WideToUtf8(WideString({0xDC00})), "\xED\xB0\x80");
}

TEST(TextConversion, RoundTripsBasicPlaneText) {
  const WideString text = u"ロコミル取得ソフト（v1.0.19)";
  EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
}
