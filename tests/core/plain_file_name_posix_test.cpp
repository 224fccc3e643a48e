// The names a folder walk takes as possibly ours, where a name is bytes: anything but printable
// ASCII is none of ours, whatever it would convert to.

#include "core/plain_file_name.h"

#include <gtest/gtest.h>

TEST(PlainFileName, TakesOnlyNamesOfPrintableAscii) {
  struct Case {
    std::string path;
    const char* expected;  // nullptr: none
  } cases[] = {
      {"outbox.db", "outbox.db"},
      {"recordings/20261217-031736.gamerec", "20261217-031736.gamerec"},
      {"outbox.db.broken-20261216-154200\xff", nullptr},  // not UTF-8 at all
      {"\xed\xa0\x80.gamerec", nullptr},                  // a surrogate's bytes
      {"記録.gamerec", nullptr},
      {std::string("a\0b", 3), nullptr},
      {"tab\there", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.path));
    const std::optional<std::string> name = PlainFileName(std::filesystem::path(c.path));
    if (c.expected == nullptr) {
      EXPECT_FALSE(name.has_value()) << *name;
    } else {
      EXPECT_EQ(name.value_or("(none)"), c.expected);
    }
  }
}
