/*
 * Reads each request the local service recorded through the program's own code. A recorded reply
 * is rebuilt as an HTTPS response, passed through the carrier's ServiceResult::Of and then
 * ParseReply, and the reader for the request's kind decides whether it counts as accepted. Type,
 * KeyOf and SessionOf take fields from a JSON body or else a form. AcceptedOrdered and HasAccepted
 * build on Accepted to filter requests or to make the conditions a wait polls.
 */
#include "tests/system/service_requests.h"

#include <algorithm>
#include <optional>

#include "tools/local_service/records.h"
#include "transport/request_carrier.h"
#include "wire/keycheck.h"
#include "wire/record_kind.h"
#include "wire/reply.h"

namespace system_test {
namespace {

using nlohmann::json;

// The usable reply the program got from the response the service recorded for the request, read by
// the program's own carrier; none when the service gave none (its record has no "reply").
std::optional<json> UsableReplyOf(const json& request) {
  if (!request.contains("reply")) return std::nullopt;
  const json& answer = request["reply"];
  HttpsClient::Response response;
  // The recorded status and body stand in for what the program heard; a record without them gives
  // status 0 and an empty body.
  response.received = true;
  response.status = answer.value("status", 0);
  response.body = answer.value("body", "");
  return ServiceResult::Of(0, std::move(response)).reply;
}

Reply ReplyOf(const json& request) {
  const std::optional<json> reply = UsableReplyOf(request);
  return ParseReply(reply ? &*reply : nullptr);
}

// A member of the request's JSON body, else its form field.
std::string Member(const json& request, const std::string& name) {
  if (request.contains("json")) return request["json"].value(name, "");
  return local_service::FormField(request, name);
}

}  // namespace

std::string Type(const json& request) { return request.value("type", ""); }

std::string KeyOf(const json& request) { return Member(request, "key"); }

std::string SessionOf(const json& request) { return Member(request, "session"); }

bool Accepted(const json& request) {
  const std::optional<RecordKind> kind = KindNamed(Type(request));
  if (!kind) return false;
  // A keycheck's answer goes to its own reader, straight from the usable reply rather than through
  // ParseReply.
  if (*kind == RecordKind::Keycheck) {
    const std::optional<json> reply = UsableReplyOf(request);
    return ReadKeycheckAnswer(reply ? &*reply : nullptr) == KeycheckAnswer::Accepted;
  }
  return ReadAnswer(*kind, ReplyOf(request)).outcome == Answer::Accepted;
}

std::string ReplyMsg(const json& request) { return ReplyOf(request).msg; }

bool IsOrdered(const json& request) {
  const std::optional<RecordKind> kind = KindNamed(Type(request));
  return kind && IsKept(*kind);
}

Requests AcceptedOrdered(const Requests& requests) {
  Requests found;
  for (const json& request : requests) {
    // Both tests must hold, and the input's order is kept.
    if (IsOrdered(request) && Accepted(request)) found.push_back(request);
  }
  return found;
}

RequestsCondition HasAccepted(const std::string& type, std::size_t count) {
  return [type, count](const Requests& requests) {
    // Counts matches against at least `count`, so a count of 0 holds at once, and
    // HasAccepted("end") needs one accepted end.
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [&](const json& request) {
             return Type(request) == type && Accepted(request);
           })) >= count;
  };
}

std::string Describe(const Requests& requests) {
  // Each summary line is indented on its own line under the failure message; no requests give just
  // a newline and indent.
  std::string joined = "\n  ";
  for (const std::string& line : local_service::SummaryLines(requests)) joined += line + "\n  ";
  return joined;
}

}  // namespace system_test
