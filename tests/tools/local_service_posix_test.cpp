// The local service that the demo and the whole-system tests run against: its fault rules, what it
// records of a request, its summary, and its answers over real HTTPS from a client that trusts
// only the test CA.

#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/temp_folder.h"
#include "tools/local_service/faults.h"
#include "tools/local_service/records.h"
#include "tools/local_service/service.h"

using local_service::FaultPlan;
using local_service::FaultRule;
using local_service::ParseFaultRule;
using nlohmann::json;

namespace {

FaultRule Rule(const std::string& text) {
  std::string error;
  auto rule = ParseFaultRule(text, error);
  EXPECT_TRUE(rule.has_value()) << text << ": " << error;
  return rule.value_or(FaultRule{});
}

TEST(LocalServiceFaultRules, ValidRulesParse) {
  // Traced: "refuse,from=after:stop#2,for=30" gives kind Refuse, trigger type "stop", trigger
  // count 2 and a 30 s window.
  FaultRule rule = Rule("refuse,from=after:stop#2,for=30");
  EXPECT_EQ(rule.kind, FaultRule::Kind::Refuse);
  EXPECT_EQ(rule.afterType, "stop");
  EXPECT_EQ(rule.afterCount, 2);
  EXPECT_EQ(rule.forSeconds, 30);

  // A "code=" rule keeps its value in code, type= sets onlyType and count= sets maxCount; with no
  // from=, fromSeconds stays 0.
  rule = Rule("code=key_fail,type=new_session,count=1");
  EXPECT_EQ(rule.kind, FaultRule::Kind::Code);
  EXPECT_EQ(rule.code, "key_fail");
  EXPECT_EQ(rule.onlyType, "new_session");
  EXPECT_EQ(rule.maxCount, 1);
  EXPECT_EQ(rule.fromSeconds, 0);

  // slow= takes fractional seconds, and a plain from=10 is a time rather than a trigger, so
  // afterType stays empty.
  rule = Rule("slow=2.5,from=10,for=5");
  EXPECT_EQ(rule.kind, FaultRule::Kind::Slow);
  EXPECT_EQ(rule.slowSeconds, 2.5);
  EXPECT_EQ(rule.fromSeconds, 10);
  EXPECT_TRUE(rule.afterType.empty());
  EXPECT_EQ(Rule("notjson").kind, FaultRule::Kind::NotJson);
  // A "status=" rule also keeps its value in the code field, as a "code=" rule does.
  rule = Rule("status=maintenance,type=keycheck,count=1");
  EXPECT_EQ(rule.kind, FaultRule::Kind::Status);
  EXPECT_EQ(rule.code, "maintenance");
  EXPECT_EQ(rule.onlyType, "keycheck");
  // from=after:keycheck with no "#n" counts as the first keycheck, so afterCount defaults to 1.
  EXPECT_EQ(Rule("status500,from=after:keycheck").afterCount, 1);
}

TEST(LocalServiceFaultRules, BadRulesAreRefusedWithAReason) {
  // Each text must be refused and must leave a non-empty reason: a missing or empty value, a
  // negative delay, refuse with type= or count= or a value, an empty trigger, a trigger count of
  // 0, a non-numeric for=, count=0 and an unknown key.
  for (const char* text : {"", "teapot", "slow", "slow=-1", "code=", "status=", "refuse,type=stop", "refuse,count=2",
                           "status500,from=after:", "status500,from=after:stop#0", "status500,for=x",
                           "status500,count=0", "status500,colour=red", "refuse=1"}) {
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_FALSE(ParseFaultRule(text, error).has_value());
    EXPECT_FALSE(error.empty());
  }
}

TEST(LocalServiceFaultPlan, TimeWindowsTypesAndCounts) {
  // The window from=10,for=5 covers [10, 15): 9.99 gets nothing, 10 and 14.9 get the status500,
  // and at 15 it is closed.
  FaultPlan plan({Rule("status500,from=10,for=5"), Rule("code=line_fail,type=stop,count=2")});
  EXPECT_EQ(plan.TakeReplyFault("info", 9.99), nullptr);
  ASSERT_NE(plan.TakeReplyFault("info", 10), nullptr);
  EXPECT_EQ(plan.TakeReplyFault("info", 14.9)->kind, FaultRule::Kind::Status500);
  EXPECT_EQ(plan.TakeReplyFault("info", 15), nullptr);
  // The first open rule wins; the code rule counts only the stops it answered.
  EXPECT_EQ(plan.TakeReplyFault("stop", 12)->kind, FaultRule::Kind::Status500);
  // At 20 the status500 window is closed, so the code rule answers its first of two stops.
  EXPECT_EQ(plan.TakeReplyFault("stop", 20)->code, "line_fail");
  // An end does not match type=stop, and it leaves the code rule's count untouched.
  EXPECT_EQ(plan.TakeReplyFault("end", 20), nullptr);
  EXPECT_EQ(plan.TakeReplyFault("stop", 21)->code, "line_fail");
  // Both counted stops, at 20 and 21, have been answered, so the code rule is used up.
  EXPECT_EQ(plan.TakeReplyFault("stop", 22), nullptr);
}

TEST(LocalServiceFaultPlan, ATriggeredWindowOpensWhenItsRequestIsAnswered) {
  // Triggered windows open at the time passed to Answered. The notjson rule has no for=, so once
  // open it stays open.
  FaultPlan plan({Rule("refuse,from=after:stop#2,for=30"), Rule("notjson,from=after:new_session")});
  EXPECT_FALSE(plan.RefusingAt(0));
  EXPECT_EQ(plan.TakeReplyFault("info", 1), nullptr);
  // Answering new_session at 3 opens the notjson window at 3, so 2.9 is still before it.
  plan.Answered("new_session", 3);
  EXPECT_EQ(plan.TakeReplyFault("info", 2.9), nullptr);
  EXPECT_EQ(plan.TakeReplyFault("info", 3)->kind, FaultRule::Kind::NotJson);
  // This stop is only the first of the two the refuse rule waits for, so nothing opens yet.
  plan.Answered("stop", 10);
  EXPECT_FALSE(plan.RefusingAt(11));
  // The second stop at 20 opens refusal over [20, 50): 20 and 49.9 are refused, and 50 is not.
  plan.Answered("stop", 20);
  EXPECT_TRUE(plan.RefusingAt(20));
  EXPECT_TRUE(plan.RefusingAt(49.9));
  EXPECT_FALSE(plan.RefusingAt(50));
  // RefuseEndAfter(21) gives 50, the end of the window that is open at 21.
  EXPECT_EQ(plan.RefuseEndAfter(21), 50);
  plan.Answered("stop", 60);  // a later stop does not open it again
  EXPECT_FALSE(plan.RefusingAt(61));
}

TEST(LocalServiceRecords, FormFieldsAreDecodedAndOddBytesKeptExactly) {
  std::vector<std::string> notes;
  // Traced: %20 and + decode to spaces, %26 to '&', %00 to NUL bytes and %FF to byte 0xFF, while
  // the malformed %G1 is kept as written and adds the one note.
  const auto fields = local_service::ParseForm("key=a%20b%26c&train_num=12%00%00A%FF&x=1+2&bad=%G1", notes);
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{"key", "a b&c"}));
  // The length of 6 is given because the embedded NULs would end a C-string early.
  EXPECT_EQ(fields[1].second, std::string("12\0\0A\xFF", 6));
  EXPECT_EQ(fields[2].second, "1 2");
  EXPECT_EQ(fields[3].second, "%G1");
  EXPECT_EQ(notes.size(), 1u);

  json record = {{"form", json::object()}};
  json holder = json::object();
  // PutBytes writes a readable copy under "v" and the hex under "v_hex": 31 32 00 00 41 ff for
  // "12\0\0A\xFF".
  local_service::PutBytes(holder, "v", fields[1].second);
  record["form"]["train_num"] = holder["v"];
  record["form_hex"] = {{"train_num", holder["v_hex"]}};
  EXPECT_EQ(holder["v_hex"], "3132000041ff");
  // The readable copy survives a JSON round trip, and the exact bytes come back from the twin.
  const json reread = json::parse(record.dump());
  // After dump and parse, FormField still returns all six bytes, including the NULs and the 0xFF.
  EXPECT_EQ(local_service::FormField(reread, "train_num"), fields[1].second);

  // A multibyte Japanese string passes.
  EXPECT_TRUE(local_service::IsValidUtf8("京浜東北"));
  EXPECT_FALSE(local_service::IsValidUtf8("\xED\xA0\x80"));  // a surrogate written as UTF-8
  EXPECT_FALSE(local_service::IsValidUtf8("\xC0\xAF"));      // overlong
}

TEST(LocalServiceRecords, SummaryShowsOneLinePerMessageAndNeverAKey) {
  // This stop message carries a key, nested times, fails, a speed limit and a one-point stopgraph,
  // so each is checked in its summary line below.
  const json stop = {{"type", "stop"}, {"key", "SECRET-1"}, {"session", "LS1"}, {"station", 2}, {"stop_type", 1},
                     {"dist", -2.5}, {"max_speed", 80.0},
                     {"time", {{"arrive", "10:7:5"}, {"depart", "10:7:35"}}},
                     {"fails", {{"overspeed", 0.0}, {"kinkyu", true}, {"overrun", false}}},
                     {"speed_limit", {{"min", 45}, {"max", 80}}},
                     {"stopgraph", json::array({{{"distance", 400.0}, {"speed", 70.0}, {"mascon", -4}}})}};
  // Event records have no "n", while request records do; the summary still gives every record
  // exactly one line.
  const std::vector<json> records = {
      {{"event", "started"}, {"t", 0.0}, {"port", 47443}},
      {{"n", 1}, {"t", 1.0}, {"type", "keycheck"}, {"form", {{"key", "SECRET-1"}, {"type", "keycheck"}}},
       {"reply", {{"status", 200}, {"body", R"({"status":"ok","msg":"login_ok"})"}}}},
      {{"n", 2}, {"t", 2.0}, {"type", "new_session"},
       {"form", {{"key", "SECRET-1"}, {"line", "1"}, {"train_num", "1234A"}, {"last_station", "0"}}},
       {"reply", {{"status", 200}, {"body", R"({"status":"ok","msg":"LS1"})"}}}},
      {{"n", 3}, {"t", 3.0}, {"type", "stop"}, {"json", stop}, {"fault", "status500"},
       {"reply", {{"status", 500}, {"body", "Internal Server Error"}}}},
      {{"event", "refuse_start"}, {"t", 4.0}},
      {{"n", 4}, {"t", 5.0}, {"type", "end"}, {"form", {{"key", "OTHER"}, {"session", "LS1"}}},
       {"reply", {{"status", 200}, {"body", R"({"status":"err","msg":"key_fail"})"}}}},
  };
  const std::vector<std::string> lines = local_service::SummaryLines(records);
  ASSERT_EQ(lines.size(), records.size());
  EXPECT_NE(lines[0].find("listening on port 47443"), std::string::npos) << lines[0];
  EXPECT_NE(lines[2].find("line=1 train=1234A station=0"), std::string::npos) << lines[2];
  // The reply's session name LS1 appears as S1 in the summary.
  EXPECT_NE(lines[2].find("-> ok session=S1"), std::string::npos) << lines[2];
  // Traced: booleans print as yes/no, 0.0 and 80.0 keep a decimal, the speed limit becomes 45..80,
  // graph=1 matches the single stopgraph point, the key prints as key#1 and the record's fault is
  // shown in brackets.
  EXPECT_NE(lines[3].find("session=S1 station=2 stop_type=1 arrive=10:7:5 depart=10:7:35 dist=-2.5 max_speed=80.0 "
                          "limit=45..80 overspeed=0.0 kinkyu=yes overrun=no graph=1 key#1 -> 500 [fault status500]"),
            std::string::npos)
      << lines[3];
  EXPECT_NE(lines[4].find("refusing connections"), std::string::npos) << lines[4];
  // OTHER is the second distinct key seen, so it shows as key#2, and the err reply prints as "err
  // key_fail".
  EXPECT_NE(lines[5].find("session=S1 key#2 -> err key_fail"), std::string::npos) << lines[5];
  // No line may show any part of a key's value, and neither may the HTML page checked next.
  for (const std::string& line : lines) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
  const std::string page = local_service::SummaryPage(records);
  EXPECT_NE(page.find("<svg"), std::string::npos);
  EXPECT_EQ(page.find("SECRET"), std::string::npos);
}

// A client that trusts only the test CA, as the program does once the CA is in its root store.
class LocalServiceOverHttps : public testing::Test {
 protected:
  // Port 0 lets the system pick a free port. maxSeconds gets a 60 s default because Start refuses
  // a zero limit. Records go to the temporary folder, and the port is read from the text after the
  // last ':' in BaseUrl.
  void Start(local_service::Options options) {
    options.port = 0;
    if (options.maxSeconds == 0) options.maxSeconds = 60;
    options.recordPath = (folder.path() / "records.jsonl").string();
    service = std::make_unique<local_service::Service>(options);
    std::string error;
    // A failed ASSERT here only returns from Start; the calling test carries on with a service
    // that did not start.
    ASSERT_TRUE(service->Start(error)) << error;
    std::ofstream(folder.path() / "ca.pem", std::ios::binary) << local_service::Service::CaPem();
    port = std::stoi(service->BaseUrl().substr(service->BaseUrl().rfind(':') + 1));
  }

  httplib::Result Post(const std::string& body, const char* type = "application/x-www-form-urlencoded") {
    // A fresh client is made for each call, so every Post opens its own connection and verifies
    // the server against ca.pem alone.
    httplib::SSLClient client("localhost", port);
    client.set_ca_cert_path((folder.path() / "ca.pem").c_str());
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    return client.Post("/api/apisend", body, type);
  }

  static json Reply(const httplib::Result& result) {
    // A failed request gives null. A body that is not JSON parses to a discarded value instead of
    // throwing, and PlaysItsFaults uses that to detect notjson.
    return result ? json::parse(result->body, nullptr, false) : json();
  }

  ScopedWorkingFolder folder;
  std::unique_ptr<local_service::Service> service;
  int port = 0;
};

TEST_F(LocalServiceOverHttps, AnswersEachMessageTypeAndRecordsItAsReceived) {
  local_service::Options options;
  // With BAD in badKeys, its keycheck replies err and its info later replies key_fail.
  options.badKeys = {"BAD"};
  Start(options);

  EXPECT_EQ(Reply(Post("key=K1&type=keycheck"))["status"], "ok");
  EXPECT_EQ(Reply(Post("key=BAD&type=keycheck"))["status"], "err");
  const json first = Reply(Post("key=K1&last_station=0&line=1&train_num=1234A&type=new_session&version=1.0.19"));
  // Each new_session must get a session name of its own.
  const json second = Reply(Post("key=K1&last_station=3&line=3&train_num=99&type=new_session&version=1.0.19"));
  ASSERT_EQ(first["status"], "ok");
  ASSERT_TRUE(first["msg"].is_string());
  EXPECT_NE(first["msg"], second["msg"]);
  const std::string session = first["msg"];
  for (const std::string type : {"info", "end"}) {
    const json reply = Reply(Post("key=K1&session=" + session + "&type=" + type));
    EXPECT_EQ(reply["status"], "ok") << type;
    EXPECT_TRUE(reply["msg"].is_string()) << type;
  }
  const std::string stop = R"({"key":"K1","session":")" + session + R"(","station":1,"type":"stop"})";
  EXPECT_EQ(Reply(Post(stop, "application/json"))["status"], "ok");
  EXPECT_EQ(Reply(Post("key=BAD&session=" + session + "&type=info"))["msg"], "key_fail");
  // A session the service never issued is still answered ok; requests[8] carries the "unknown
  // session" note.
  EXPECT_EQ(Reply(Post("key=K1&session=nope&type=end"))["status"], "ok");

  std::vector<json> records;
  std::string error;
  ASSERT_TRUE(local_service::ReadRecords((folder.path() / "records.jsonl").string(), records, error)) << error;
  const std::vector<json> requests = service->Requests();
  // Traced: two keychecks, two new_sessions, info, end, the JSON stop, the bad-key info and the
  // unknown-session end make nine.
  ASSERT_EQ(requests.size(), 9u);
  EXPECT_EQ(records.size(), 10u);  // and the "started" event
  EXPECT_EQ(requests[0]["raw"], "key=K1&type=keycheck");
  EXPECT_EQ(requests[0]["form"], json({{"key", "K1"}, {"type", "keycheck"}}));
  EXPECT_EQ(requests[2]["type"], "new_session");
  EXPECT_EQ(requests[6]["json"]["station"], 1);
  EXPECT_EQ(requests[6]["raw"], stop);
  EXPECT_EQ(requests[6]["content_type"], "application/json");
  // A request with nothing odd about it has no "notes" member at all.
  EXPECT_FALSE(requests[6].contains("notes"));
  EXPECT_EQ(requests[8]["notes"], json::array({"unknown session"}));
  // Requests are numbered from 1, in the order received.
  for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i]["n"], i + 1);
}

TEST_F(LocalServiceOverHttps, PlaysItsFaults) {
  local_service::Options options;
  // Traced: the first info gets a 500, the first end a body that is not JSON, and the first stop a
  // 1.5 s delay. version_fail applies only to stops after the first stop has been answered.
  options.faults = {Rule("status500,type=info,count=1"), Rule("notjson,type=end,count=1"),
                    Rule("slow=1.5,type=stop,count=1"), Rule("code=version_fail,type=stop,from=after:stop")};
  Start(options);

  const auto info = Post("key=K&session=s&type=info");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->status, 500);
  EXPECT_EQ(Reply(Post("key=K&session=s&type=info"))["status"], "ok");  // count=1
  const auto end = Post("key=K&session=s&type=end");
  ASSERT_TRUE(end);
  EXPECT_EQ(end->status, 200);
  // A notjson fault still answers 200, but with a body that does not parse.
  EXPECT_TRUE(Reply(end).is_discarded()) << end->body;

  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(Reply(Post(R"({"type":"stop"})", "application/json"))["status"], "ok");
  // The 1.4 s threshold leaves a little timing slack under the 1.5 s delay.
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1400));
  // The slow rule is used up, and the first stop's answer has opened the version_fail window.
  EXPECT_EQ(Reply(Post(R"({"type":"stop"})", "application/json"))["msg"], "version_fail");

  const std::vector<json> requests = service->Requests();
  ASSERT_EQ(requests.size(), 5u);
  // A request's "fault" member holds the rule's text exactly as given.
  EXPECT_EQ(requests[0]["fault"], "status500,type=info,count=1");
  EXPECT_FALSE(requests[1].contains("fault"));
  EXPECT_EQ(requests[0]["reply"]["status"], 500);
  // The recorded body is the reply as serialized, with msg ahead of status.
  EXPECT_EQ(requests[4]["reply"]["body"], R"({"msg":"version_fail","status":"err"})");
}

// What a soak adds while the service runs: a cut reply (the record taken, the answer never heard)
// and a key refused from now on.
TEST_F(LocalServiceOverHttps, FaultsAndRefusedKeysAddedWhileItRunsAndACutReplyIsNeverHeard) {
  Start(local_service::Options{});
  ASSERT_EQ(Reply(Post("key=K&type=keycheck"))["status"], "ok");
  // Faults and bad keys can be added while the service is already running.
  service->AddFault(Rule("cut,type=end,count=1"));
  service->AddBadKey("K");

  // Using key OTHER keeps the newly bad K out of the way, so only the cut fault acts on this end.
  const auto cut = Post("key=OTHER&session=s&type=end");
  EXPECT_FALSE(cut) << "a reply came: " << (cut ? cut->body : "");
  EXPECT_EQ(Reply(Post("key=OTHER&session=s&type=end"))["status"], "ok");  // count=1
  // K, accepted at the start, is now refused.
  EXPECT_EQ(Reply(Post("key=K&type=keycheck"))["status"], "err");

  const std::vector<json> requests = service->Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1]["fault"], "cut,type=end,count=1");
  EXPECT_EQ(requests[1]["reply"]["status"], 200) << "the service took the record as usual";
  EXPECT_FALSE(requests[2].contains("fault"));
}

TEST_F(LocalServiceOverHttps, RefusesConnectionsForItsWindowThenAcceptsAgainOnTheSamePort) {
  local_service::Options options;
  // The 1.5 s refusal starts when the first keycheck is answered.
  options.faults = {Rule("refuse,from=after:keycheck,for=1.5")};
  Start(options);
  ASSERT_TRUE(Post("key=K&type=keycheck"));
  // The port closes right after the answer. A connection caught in the closing listener's backlog
  // fails in its TLS handshake; after that, connections are refused.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The loop keeps the last error and stops only on a connection error; TLS handshake failures
  // from the closing listener are tried again.
  httplib::Error refused = httplib::Error::Success;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto result = Post("key=K&type=keycheck");
    if (!result) refused = result.error();
    if (refused == httplib::Error::Connection) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(refused, httplib::Error::Connection) << "not refusing within 5 s";
  // Both waits share one deadline, so refusal and recovery together must fit within 5 s.
  json back;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto result = Post("key=K&type=keycheck");
    if (result) {
      back = Reply(result);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(back["status"], "ok") << "not back within 5 s";

  std::vector<std::string> events;
  for (const json& record : service->Records()) {
    if (record.contains("event")) events.push_back(record["event"]);
  }
  // Request records have no "event" member, so only the service's lifecycle events are collected
  // here, in order.
  EXPECT_EQ(events, (std::vector<std::string>{"started", "refuse_start", "refuse_end"}));
}

TEST_F(LocalServiceOverHttps, StopsByItselfWhenItsTimeIsUp) {
  local_service::Options options;
  // After half a second the service should stop by itself, well inside the 3 s bound checked
  // below.
  options.maxSeconds = 0.5;
  Start(options);
  const auto began = std::chrono::steady_clock::now();
  service->WaitUntilStopped();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
  // Once stopped, the port no longer answers.
  EXPECT_FALSE(Post("key=K&type=keycheck"));
  const std::vector<json> records = service->Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back()["event"], "stopped");
  EXPECT_NE(records.back()["reason"].get<std::string>().find("time is up"), std::string::npos);
}

TEST(LocalServiceStart, ATakenPortOrNoTimeLimitIsRefused) {
  local_service::Options options;
  // maxSeconds is left unset here, so Start must fail and name the time limit.
  options.port = 0;
  std::string error;
  EXPECT_FALSE(local_service::Service(options).Start(error));
  EXPECT_NE(error.find("time limit"), std::string::npos) << error;

  options.maxSeconds = 30;
  local_service::Service first(options);
  ASSERT_TRUE(first.Start(error)) << error;
  local_service::Options same = options;
  // The second service binds the first one's port while the first is still running.
  same.port = std::stoi(first.BaseUrl().substr(first.BaseUrl().rfind(':') + 1));
  local_service::Service second(same);
  error.clear();
  EXPECT_FALSE(second.Start(error));
  EXPECT_NE(error.find("cannot bind"), std::string::npos) << error;
}

}  // namespace

namespace {

// Used to hang the command line's exit: a Stop from the signal thread while the main thread waited
// in WaitUntilStopped joined the supervisor twice.
TEST(LocalServiceStop, StopFromAnotherThreadEndsAWaitUntilStopped) {
  local_service::Options options;
  options.port = 0;
  options.maxSeconds = 60;
  local_service::Service service(options);
  std::string error;
  ASSERT_TRUE(service.Start(error)) << error;
  // The stopper calls Stop after 200 ms, while the main thread is blocked in WaitUntilStopped.
  std::thread stopper([&service] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    service.Stop("signal");
  });
  const auto began = std::chrono::steady_clock::now();
  service.WaitUntilStopped();
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  // The reason passed to Stop becomes the reason on the last record.
  EXPECT_EQ(service.Records().back()["reason"], "signal");
}

}  // namespace
