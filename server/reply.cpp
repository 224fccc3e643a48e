/*
 * Turns a network message's reply into a Reply. Its kind is Ok only when the reply is a JSON
 * object whose "status" is the string "ok", and Refused otherwise. A "msg" member is noted as
 * present, and its text is copied only when it is a string.
 */
#include "server/reply.h"

#include "server/net_msg.h"

bool IsStatusOk(const nlohmann::json& reply) {
  try {
    if (!reply.is_object()) return false;
    const auto status = reply.find("status");
    return status != reply.end() && status->is_string() && status->get<std::string>() == "ok";
  } catch (...) {
    return false;
  }
}

Reply ParseReply(const NetMsg& message) {
  Reply parsed;
  // With no reply, the Reply is returned as default-constructed.
  if (!message.replied || message.reply == nullptr) return parsed;
  const nlohmann::json& reply = *message.reply;
  parsed.kind = IsStatusOk(reply) ? Reply::Ok : Reply::Refused;
  if (reply.is_object()) {
    const auto msg = reply.find("msg");
    parsed.hasMsg = msg != reply.end();
    parsed.msgIsText = parsed.hasMsg && msg->is_string();
    if (parsed.msgIsText) parsed.msg = msg->get<std::string>();
  }
  return parsed;
}
