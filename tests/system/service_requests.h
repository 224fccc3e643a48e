#pragma once
// What the local service received, read request by request: the type, key and session a request
// carried, and its reply read the way the program reads it (the carrier's reading of the response,
// ParseReply, the reader of the request's kind), so that "accepted" here means what it means to the
// program.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace system_test {

using Requests = std::vector<nlohmann::json>;
// A condition on the requests received so far (what Service::WaitForRequests waits for).
using RequestsCondition = std::function<bool(const Requests&)>;

// The request's "type" ("" without one).
std::string Type(const nlohmann::json& request);
// The account key it carried: its JSON body's member or its form field.
std::string KeyOf(const nlohmann::json& request);
// The session's name it carried: its JSON body's member or its form field.
std::string SessionOf(const nlohmann::json& request);

// The service accepted it: the reply the service gave reads as accepted by the rules of the
// request's kind, as the program reads it (a reply the program never heard, cut on its way, counts
// too).
bool Accepted(const nlohmann::json& request);
// The reply's "msg" as the program reads it: the session's name after an accepted "new_session",
// the error code after a refusal; "" when there is none.
std::string ReplyMsg(const nlohmann::json& request);

// A record that is kept until the service has accepted it, and sent in its order.
bool IsOrdered(const nlohmann::json& request);
// The ordered records the service accepted, in arrival order.
Requests AcceptedOrdered(const Requests& requests);
// At least `count` requests of the type accepted.
RequestsCondition HasAccepted(const std::string& type, std::size_t count = 1);

// The requests as the service's summary lines, one per line, for failure messages.
std::string Describe(const Requests& requests);

}  // namespace system_test
