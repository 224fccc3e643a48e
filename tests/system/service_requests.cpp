#include "tests/system/service_requests.h"

#include <algorithm>

#include "tools/local_service/records.h"
#include "wire/reply.h"

namespace system_test {
namespace {

using nlohmann::json;

// The reply the service gave the request, as the program reads it. The network handler hands a
// reply on only when the exchange was usable: HTTP status 200 and a body that is JSON.
Reply ReplyOf(const json& request) {
  const json answer = request.value("reply", json::object());
  if (answer.value("status", 0) != 200 || !answer.contains("body") || !answer["body"].is_string()) {
    return ParseReply(nullptr);
  }
  const json body = json::parse(answer["body"].get<std::string>(), nullptr, false);
  return ParseReply(body.is_discarded() ? nullptr : &body);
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

bool Accepted(const json& request) { return ReplyOf(request).kind == Reply::Ok; }

std::string ReplyMsg(const json& request) { return ReplyOf(request).msg; }

bool IsOrdered(const json& request) {
  const std::string type = Type(request);
  return type == "new_session" || type == "stop" || type == "end";
}

Requests AcceptedOrdered(const Requests& requests) {
  Requests found;
  for (const json& request : requests) {
    if (IsOrdered(request) && Accepted(request)) found.push_back(request);
  }
  return found;
}

RequestsCondition HasAccepted(const std::string& type, std::size_t count) {
  return [type, count](const Requests& requests) {
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [&](const json& request) {
             return Type(request) == type && Accepted(request);
           })) >= count;
  };
}

std::string Describe(const Requests& requests) {
  std::string joined = "\n  ";
  for (const std::string& line : local_service::SummaryLines(requests)) joined += line + "\n  ";
  return joined;
}

}  // namespace system_test
