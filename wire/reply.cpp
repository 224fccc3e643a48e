/*
 * Reduces the service's parsed JSON reply to a Reply: null stays NoReply, a "status" of "ok" makes
 * it Ok, and anything else makes it Refused.
 */
#include "wire/reply.h"

bool IsStatusOk(const nlohmann::json& reply) {
  try {
    if (!reply.is_object()) return false;
    const auto status = reply.find("status");
    return status != reply.end() && status->is_string() && status->get<std::string>() == "ok";
  } catch (...) {
    return false;
  }
}

Reply ParseReply(const nlohmann::json* usable) {
  Reply parsed;
  if (usable == nullptr) return parsed;
  const nlohmann::json& reply = *usable;
  parsed.kind = IsStatusOk(reply) ? Reply::Ok : Reply::Refused;
  // A reply that is not an object is Refused with hasMsg false and an empty msg.
  if (reply.is_object()) {
    const auto msg = reply.find("msg");
    parsed.hasMsg = msg != reply.end();
    parsed.msgIsText = parsed.hasMsg && msg->is_string();
    if (parsed.msgIsText) parsed.msg = msg->get<std::string>();
  }
  return parsed;
}
