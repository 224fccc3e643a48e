/*
 * Builds the "keycheck" form and sorts its JSON reply into the KeycheckAnswer cases.
 */
#include "wire/keycheck.h"

#include "wire/record_kind.h"

FormFields KeycheckFields(const std::string& key) {
  return {{"key", key}, {"type", std::string(KindName(RecordKind::Keycheck))}};
}

KeycheckAnswer ReadKeycheckAnswer(const nlohmann::json* reply) {
  if (reply == nullptr) return KeycheckAnswer::NoReply;
  if (!reply->is_object()) return KeycheckAnswer::NoStatus;
  const auto status = reply->find("status");
  if (status == reply->end()) return KeycheckAnswer::NoStatus;
  // Comparing a JSON value with a text is false when the value is not a string, so a numeric
  // "status" ends in Failed.
  if (*status == "err") return KeycheckAnswer::KeyRejected;
  if (*status != "ok") return KeycheckAnswer::Failed;  // another text, or not a text at all
  return KeycheckAnswer::Accepted;
}
