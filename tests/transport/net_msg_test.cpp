/*
 * Checks DumpLines, which renders a NetMsg as log lines: a flags line from done ("pro") and
 * replied ("final"), a "que:" line with the sequence, then one "| name: value" line per string
 * member of an object reply, sorted by name and without "key". A non-string member makes it throw
 * json::type_error, and WriteLog with DumpRec then writes a fail line to error.log instead of the
 * record.
 */
#include "transport/net_msg.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "tests/support/temp_folder.h"

namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

// A null reply leaves message->reply empty, so only the flag and sequence lines are expected for
// it.
std::unique_ptr<NetMsg> MessageWith(const char* reply, bool done, bool replied, std::int32_t sequence) {
  auto message = std::make_unique<NetMsg>(FormFields{}, nullptr);
  if (reply != nullptr) message->reply = std::make_unique<json>(json::parse(reply));
  message->done = done;
  message->replied = replied;
  message->sequence = sequence;
  return message;
}

TEST(NetMsgDumpLinesTest, FlagsSequenceAndStringMembersWithoutTheKey) {
  struct Case {
    const char* name;
    const char* reply;  // null: no reply
    bool done, replied;
    std::int32_t sequence;
    Lines expected;
  } cases[] = {
      {"unordered, no reply", nullptr, true, false, -1, {"pro: true, final: false", "que: -1"}},
      {"key left out", R"({"key":"secret-key","status":"ok"})", true, true, -1,
       {"pro: true, final: true", "que: -1", "| status: ok"}},
      {"members in ascending order", R"({"status":"err","msg":"line_fail","a":"x"})", false, true, 7,
       {"pro: false, final: true", "que: 7", "| a: x", "| msg: line_fail", "| status: err"}},
      {"UTF-8 kept as bytes", R"({"msg":"路線"})", true, true, 0, {"pro: true, final: true", "que: 0", "| msg: 路線"}},
      {"a reply that is not an object has no members", R"(["a","b"])", true, true, 2,
       {"pro: true, final: true", "que: 2"}},
  };
  for (const Case& c : cases) {
    // Tags each failure with its case name, since all cases run in one loop.
    SCOPED_TRACE(c.name);
    const auto message = MessageWith(c.reply, c.done, c.replied, c.sequence);
    EXPECT_EQ(DumpLines(*message), c.expected);
  }
}

TEST(NetMsgDumpLinesTest, NonStringMemberThrowsAndTheLogWritesTheFailLine) {
  // status holds the number 1, so DumpLines throws on it rather than leaving it out.
  const auto message = MessageWith(R"({"msg":"x","status":1})", true, true, -1);
  EXPECT_THROW(DumpLines(*message), json::type_error);

  ScopedWorkingFolder folder;
  // The hooks fix the clock and discard the text handed to the second hook, so only error.log is
  // checked.
  ScopedLogHooks quiet({[] { return LocalTime{1, 2, 3, 4, 5}; }, [](const std::string&) {}});
  WriteLog(LogError, std::string("LoginCallback APP_FAIL"), DumpRec, message.get());
  const std::string log = folder.ReadFile("error.log");
  EXPECT_NE(log.find("\r\n  NMSG_REC_WRITE_FAIL: [json.exception.type_error.302] type must be string, but is number\r\n"),
            std::string::npos)
      << log;
  // The fail line stands in for the record: no "REC:" line is written, not even in part.
  EXPECT_EQ(log.find("REC:"), std::string::npos) << log;
}

}  // namespace
