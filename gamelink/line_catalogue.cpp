/*
 * Builds the slug-to-line table once, from a fixed list of 26 rows, and answers lookups by slug.
 * LineName falls back to a marked display of the raw slug, while LineNumber reports an unknown
 * slug through its return value. The table is a function-local static, so it is built on the first
 * call even when threads race on it, and later lookups only read it.
 */
#include "gamelink/line_catalogue.h"

#include "core/display_text.h"

namespace {

LineCatalogue BuildCatalogue() {
  struct Row {
    std::int32_t number;
    const char* slug;
    const char16_t* name;
  };
  static constexpr Row kRows[] = {
      {1, "keihintohoku", u"京浜東北・根岸線"},
      {2, "tokaido", u"東海道線"},
      {3, "chuo", u"中央線快速電車"},
      {4, "oito", u"大糸線"},
      {5, "saikyo", u"埼京・川越線"},
      {6, "senseki", u"仙石線"},
      {7, "keiyo", u"京葉線"},
      {8, "yamanote", u"山手線"},
      {9, "joban", u"常磐線"},
      {10, "shinetsu", u"信越線"},
      {11, "hachinohe", u"八戸線"},
      {12, "nambu", u"南武線"},
      {13, "tsurumi", u"鶴見線"},
      {14, "sobu", u"総武快速線"},
      {15, "koumi", u"小海線"},
      {16, "takasaki", u"高崎線"},
      {17, "rumoi", u"留萌本線"},
      {18, "oga", u"男鹿線"},
      {19, "narita", u"成田線"},
      {20, "kashima", u"鹿島線"},
      {21, "utsunomiya", u"宇都宮線"},
      {22, "yokosuka", u"横須賀線"},
      {23, "ome", u"青梅線"},
      {24, "tokaidokamotsu", u"東海道貨物線"},
      {25, "hachiko", u"八高線"},
      {26, "senzan", u"仙山線"},
  };
  LineCatalogue catalogue;
  // emplace would keep the first row for a repeated slug, but each slug in kRows appears once.
  for (const Row& row : kRows) catalogue.emplace(row.slug, LineEntry{row.number, row.name});
  return catalogue;
}

}  // namespace

const LineCatalogue& TheLineCatalogue() {
  static const LineCatalogue catalogue = BuildCatalogue();
  return catalogue;
}

WideString LineName(const std::string& slug) {
  const LineCatalogue& catalogue = TheLineCatalogue();
  // The iterator from the single search is used directly instead of searching a second time.
  if (auto found = catalogue.find(slug); found != catalogue.end()) return found->second.name;
  // The slug comes straight from the game's memory, so it may hold any bytes.
  return u"不明（" + DisplayText(slug) + u"）";
}

bool LineNumber(const std::string& slug, std::int32_t& number) {
  const LineCatalogue& catalogue = TheLineCatalogue();
  auto found = catalogue.find(slug);
  // On an unknown slug `number` is left as the caller had it.
  if (found == catalogue.end()) return false;
  number = found->second.number;
  return true;
}
