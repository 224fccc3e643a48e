/*
 * Checks the slug-to-line lookup. LineName gives a line's name for a known slug and 不明（slug）
 * otherwise. LineNumber gives a line's number or returns false, leaving its output alone. The
 * catalogue holds 26 entries numbered 1 to 26.
 */
#include "gamelink/line_catalogue.h"

#include <gtest/gtest.h>

#include <set>

#include "core/text_conversion.h"

namespace {

// Converts names to UTF-8 so they compare with the narrow literals.
std::string Narrow(const WideString& text) { return WideToUtf8(text); }

}  // namespace

TEST(LineCatalogueTest, KnownSlugsGiveTheirNameAndNumber) {
  struct Case {
    const char* slug;
    const char* name;
    std::int32_t number;
  } cases[] = {
      {"chuo", "中央線快速電車", 3},
      {"tokaido", "東海道線", 2},
      {"tokaidokamotsu", "東海道貨物線", 24},  // its prefix "tokaido" matches only its own entry
      {"keihintohoku", "京浜東北・根岸線", 1},
      {"senzan", "仙山線", 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slug);
    EXPECT_EQ(Narrow(LineName(c.slug)), c.name);
    std::int32_t number = -1;
    // Asserting stops the case before a stale number is compared.
    ASSERT_TRUE(LineNumber(c.slug, number));
    EXPECT_EQ(number, c.number);
  }
}

TEST(LineCatalogueTest, UnknownSlugsHaveNoNumberAndShowTheSlug) {
  using namespace std::string_literals;
  struct Case {
    std::string slug;
    std::string name;
  } cases[] = {
      {"CHUO", "不明（CHUO）"},                      // case-sensitive
      {"", "不明（）"},                              // the line text had no separator
      {"tokaid", "不明（tokaid）"},                  // a prefix of a slug is not the slug
      {"chuo\0"s, "不明（chuo\0）"s},              // same bytes, different length
      {"ab\xFF" "c", "不明（ab\xEF\xBF\xBD" "c）"},  // bytes that are not UTF-8 show as U+FFFD
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slug);
    EXPECT_EQ(Narrow(LineName(c.slug)), c.name);
    std::int32_t number = -7;
    // Lookup needs the exact bytes and length, so a prefix, a different case or a trailing NUL all
    // miss.
    EXPECT_FALSE(LineNumber(c.slug, number));
    EXPECT_EQ(number, -7) << "the number is left alone when the slug is missing";
  }
}

TEST(LineCatalogueTest, HoldsTwentySixLinesNumberedOneToTwentySix) {
  const LineCatalogue& catalogue = TheLineCatalogue();
  EXPECT_EQ(catalogue.size(), 26u);
  std::set<std::int32_t> numbers;
  for (const auto& [slug, entry] : catalogue) {
    numbers.insert(entry.number);
    EXPECT_FALSE(entry.name.empty()) << slug;
  }
  // 26 distinct numbers lying between 1 and 26 means every number from 1 to 26 is used exactly
  // once.
  EXPECT_EQ(numbers.size(), 26u);
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), 26);
}
