// The kinds' table: each kind's text as the wire and the outbox's files hold it, the kind a message
// names, and how each kind's answer is read.

#include "wire/record_kind.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "wire/keycheck.h"

namespace {

using nlohmann::json;

// Turns an outcome into a name, so a failing comparison prints text. The outcome indexes the array
// directly, so the texts must follow the enum's values, from NoReply at 0 to Refused at 3.
std::string OutcomeText(Answer::Outcome outcome) {
  static const char* const kTexts[] = {"NoReply", "Accepted", "Unnamed", "Refused"};
  return kTexts[outcome];
}

}  // namespace

// The texts are those of the wire and of every outbox file written so far: a change here changes
// both.
TEST(RecordKindTest, EachKindHasTheTextOfItsTypeAndOnlyTheSessionsRecordsAreKept) {
  // Each kind must map both ways: KindName gives its text and KindNamed reads that text back to
  // the same kind. IsKept is true for new_session, stop and end, and false for keycheck and info.
  const struct {
    RecordKind kind;
    const char* text;
    bool kept;
  } cases[] = {
      {RecordKind::Keycheck, "keycheck", false}, {RecordKind::NewSession, "new_session", true},
      {RecordKind::Info, "info", false},         {RecordKind::Stop, "stop", true},
      {RecordKind::End, "end", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(KindName(c.kind), c.text);
    EXPECT_EQ(KindNamed(c.text), c.kind);
    EXPECT_EQ(IsKept(c.kind), c.kept);
  }
  // KindNamed takes only an exact match, so the empty text, another case ("Stop"), a trailing
  // space, a hyphen for the underscore and unknown words all give nullopt.
  for (const char* other : {"", "Stop", "stop ", "new-session", "session", "ok"}) {
    EXPECT_EQ(KindNamed(other), std::nullopt) << "'" << other << "'";
  }
}

// When a body is given, it alone decides the kind. A body of type stop beside an end form gives
// Stop. A body with no usable type gives nothing, even though the form says end.
TEST(RecordKindTest, AMessageNamesItsKindInItsBodyOrElseItsForm) {
  const FormFields endForm{{"session", "S1"}, {"type", "end"}};
  const struct {
    const char* what;
    FormFields fields;
    std::optional<json> body;
    std::optional<RecordKind> kind;
  } cases[] = {
      {"a form", endForm, std::nullopt, RecordKind::End},
      {"a body", {}, json{{"type", "stop"}}, RecordKind::Stop},
      {"a body goes before the form", endForm, json{{"type", "stop"}}, RecordKind::Stop},
      {"a body without a type", endForm, json{{"station", 1}}, std::nullopt},
      {"a type that is no text", {}, json{{"type", 3}}, std::nullopt},
      {"a body that is no object", {}, json::array({"stop"}), std::nullopt},
      {"a form without a type", {{"session", "S1"}}, std::nullopt, std::nullopt},
      {"a type of no kind of ours", {{"type", "ping"}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A missing body is passed as a null pointer, and only then is the kind read from the form.
    EXPECT_EQ(KindOf(c.fields, c.body ? &*c.body : nullptr), c.kind);
  }
}

// The service's answers, per kind: "new_session" is accepted with the session's name as a
// non-empty text "msg" (an empty one names nothing and is asked again), a stop record with a "msg"
// of any type, "end" with "ok" alone, "info" with a text "msg". Anything else is a refusal, coded
// by its "msg" when that is text and the status is not "ok".
TEST(RecordKindTest, EachKindReadsItsAnswerByItsOwnRules) {
  const std::optional<json> none;
  const json okName = {{"status", "ok"}, {"msg", "S1"}};
  const json okEmpty = {{"status", "ok"}, {"msg", ""}};
  const json okNumber = {{"status", "ok"}, {"msg", 7}};
  const json okAlone = {{"status", "ok"}};
  const json errCode = {{"status", "err"}, {"msg", "train_num_fail"}};
  const json errNumber = {{"status", "err"}, {"msg", 7}};
  const json notObject = json::array({"ok"});
  // name is filled only for a new_session answered "ok" with a non-empty text msg. code is filled
  // only when the status is not "ok" and msg is text, so errNumber leaves it empty.
  const struct {
    RecordKind kind;
    const char* reply;
    std::optional<json> body;
    Answer::Outcome outcome;
    const char* name;
    const char* code;
  } cases[] = {
      {RecordKind::NewSession, "none", none, Answer::NoReply, "", ""},
      {RecordKind::NewSession, "ok, a name", okName, Answer::Accepted, "S1", ""},
      {RecordKind::NewSession, "ok, an empty name", okEmpty, Answer::Unnamed, "", ""},
      {RecordKind::NewSession, "ok, a number", okNumber, Answer::Refused, "", ""},
      {RecordKind::NewSession, "ok alone", okAlone, Answer::Refused, "", ""},
      {RecordKind::NewSession, "err, a code", errCode, Answer::Refused, "", "train_num_fail"},
      {RecordKind::Stop, "none", none, Answer::NoReply, "", ""},
      {RecordKind::Stop, "ok, a text", okName, Answer::Accepted, "", ""},
      {RecordKind::Stop, "ok, an empty text", okEmpty, Answer::Accepted, "", ""},
      {RecordKind::Stop, "ok, a number", okNumber, Answer::Accepted, "", ""},
      {RecordKind::Stop, "ok alone", okAlone, Answer::Refused, "", ""},
      {RecordKind::Stop, "err, a number", errNumber, Answer::Refused, "", ""},
      {RecordKind::Stop, "not an object", notObject, Answer::Refused, "", ""},
      {RecordKind::End, "none", none, Answer::NoReply, "", ""},
      {RecordKind::End, "ok alone", okAlone, Answer::Accepted, "", ""},
      {RecordKind::End, "ok, a number", okNumber, Answer::Accepted, "", ""},
      {RecordKind::End, "err, a code", errCode, Answer::Refused, "", "train_num_fail"},
      {RecordKind::Info, "none", none, Answer::NoReply, "", ""},
      {RecordKind::Info, "ok, a text", okName, Answer::Accepted, "", ""},
      {RecordKind::Info, "ok, an empty text", okEmpty, Answer::Accepted, "", ""},
      {RecordKind::Info, "ok, a number", okNumber, Answer::Refused, "", ""},
      {RecordKind::Info, "ok alone", okAlone, Answer::Refused, "", ""},
      {RecordKind::Info, "err, a code", errCode, Answer::Refused, "", "train_num_fail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(KindName(c.kind)) + ", " + c.reply);
    // ParseReply takes the body pointer, null standing for no reply at all, and ReadAnswer applies
    // the kind's own rules to the result. For example {"status":"ok","msg":""} is Unnamed for
    // new_session but Accepted for stop and info.
    const Answer answer = ReadAnswer(c.kind, ParseReply(c.body ? &*c.body : nullptr));
    EXPECT_EQ(OutcomeText(answer.outcome), OutcomeText(c.outcome));
    EXPECT_EQ(answer.name, c.name);
    EXPECT_EQ(answer.code, c.code);
  }
}

// ok is Accepted, and err is KeyRejected whatever its msg. Any other status, or a status that is
// not text, is Failed. A reply with no status, including one that is not an object, is NoStatus,
// which is kept apart from Failed.
TEST(RecordKindTest, AKeycheckAnswerSpeaksOfTheKeyOnlyWhenItSaysOkOrErr) {
  const struct {
    const char* reply;
    std::optional<json> body;
    KeycheckAnswer answer;
  } cases[] = {
      {"none", std::nullopt, KeycheckAnswer::NoReply},
      {"ok", json{{"status", "ok"}}, KeycheckAnswer::Accepted},
      {"err", json{{"status", "err"}, {"msg", "key_fail"}}, KeycheckAnswer::KeyRejected},
      {"another status", json{{"status", "maintenance"}}, KeycheckAnswer::Failed},
      {"a status that is no text", json{{"status", 1}}, KeycheckAnswer::Failed},
      {"no status", json{{"msg", "ok"}}, KeycheckAnswer::NoStatus},
      {"not an object", json::array({"ok"}), KeycheckAnswer::NoStatus},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(ReadKeycheckAnswer(c.body ? &*c.body : nullptr), c.answer);
  }
}
