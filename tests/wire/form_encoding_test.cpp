#include "wire/form_encoding.h"

#include <gtest/gtest.h>

namespace {

// What went on the wire reads back as the fields that were written: every byte of a value, also the
// ones that are encoded, and the name order.
TEST(DecodeForm, ReadsBackWhatEncodeFormWrote) {
  const FormFields cases[] = {
      {{"type", "keycheck"}, {"key", std::string("a b&c=d+e/%-_.!~*'()Zz09\xE3\x81\x82") + std::string("\0x", 2)}},
      {{"train_num", std::string("1234M\0\0", 7)}, {"line", "3"}, {"last_station", "-1"}},
      {{"session", ""}},
      {{"msg", "%41%zz%"}},
      {},
  };
  for (const FormFields& fields : cases) {
    const std::string encoded = EncodeForm(fields);
    SCOPED_TRACE(encoded);
    EXPECT_EQ(DecodeForm(encoded), fields);
  }
}

TEST(DecodeForm, KeepsAPercentSignThatEncodesNothing) {
  const struct {
    const char* encoded;
    FormFields fields;
  } cases[] = {
      {"a=%4", {{"a", "%4"}}},
      {"a=%zz&b=%41%4a", {{"a", "%zz"}, {"b", "AJ"}}},
      {"a=x=y&b", {{"a", "x=y"}, {"b", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(DecodeForm(c.encoded), c.fields);
  }
}

}  // namespace
