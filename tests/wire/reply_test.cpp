/*
 * Checks IsStatusOk on parsed replies: it passes only an object whose status member is exactly the
 * string "ok". The cases try other letter case, other types, arrays and extra members.
 */
#include "wire/reply.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(IsStatusOkTest, TrueOnlyForAnObjectWhoseStatusIsTheStringOk) {
  struct Case {
    const char* reply;
    bool ok;
  } cases[] = {
      {R"({"status":"ok"})", true},
      {R"({"status":"ok","msg":"s-1","extra":[1,2]})", true},
      {R"({"status":"err"})", false},
      {R"({"status":"OK"})", false},
      {R"({"msg":"ok"})", false},
      {R"({"status":1})", false},
      {R"({"status":null})", false},
      {R"({"status":["ok"]})", false},
      {R"(["ok"])", false},
      {R"([{"status":"ok"}])", false},
      {R"("ok")", false},
      {"null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(IsStatusOk(json::parse(c.reply)), c.ok);
  }
}

}  // namespace
