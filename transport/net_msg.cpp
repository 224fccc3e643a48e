/*
 * Text views of a message for the log and for naming: its REC dump lines, and its type, read from
 * the JSON body first and the form fields second.
 */
#include "transport/net_msg.h"

std::vector<std::string> DumpLines(const NetMsg& message) {
  std::vector<std::string> lines;
  lines.push_back(std::string("pro: ") + (message.done ? "true" : "false") +
                  ", final: " + (message.replied ? "true" : "false"));
  lines.push_back("que: " + std::to_string(message.sequence));
  if (message.reply && message.reply->is_object()) {
    for (const auto& [name, value] : message.reply->items()) {  // ascending order of name
      if (name == "key") continue;  // the account key never goes into the log
      lines.push_back("| " + name + ": " + value.get<std::string>());
    }
  }
  return lines;
}

std::string TypeOf(const NetMsg& message) {
  if (message.body && message.body->is_object()) {
    const auto type = message.body->find("type");
    // A body whose "type" is missing or not a string falls through to the form field.
    if (type != message.body->end() && type->is_string()) return type->get<std::string>();
  }
  const auto field = message.params.find("type");
  return field != message.params.end() ? field->second : "(untyped)";
}
