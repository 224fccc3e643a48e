/*
 * Parses the local service's fault rules and tracks, rule by rule, whether each time window is
 * open and how often the rule has fired. ParseFaultRule reads the kind from the first
 * comma-separated part and the options from the rest. FaultPlan keeps rules and state side by side
 * by index. Answered counts answered requests by type and stamps openedAt on rules waiting for
 * one. IsOpen measures the window from that stamp or from fromSeconds. TakeReplyFault serves reply
 * faults, and RefusingAt and RefuseEndAfter serve only refuse rules.
 */
#include "tools/local_service/faults.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <algorithm>

namespace local_service {
namespace {

// Succeeds only for the whole text as a finite, non-negative number. Trailing text, a range error,
// "inf", "nan" and negatives fail, and value may already be written when it fails.
bool ParseSeconds(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return errno == 0 && *end == '\0' && std::isfinite(value) && value >= 0;
}

// Only 1 to 1000000 is accepted, so count=0 and a "#0" trigger are refused.
bool ParseCount(const std::string& text, int& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || number < 1 || number > 1000000) return false;
  value = static_cast<int>(number);
  return true;
}

// Splits at every separator and keeps empty parts: "a,,b" gives "a", "" and "b", and "" gives one
// empty part.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

std::optional<FaultRule> ParseFaultRule(const std::string& text, std::string& error) {
  FaultRule rule;
  rule.written = text;
  const std::vector<std::string> parts = Split(text, ',');
  bool hasCount = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const std::size_t equals = part.find('=');
    const std::string name = part.substr(0, equals);
    // A part without '=' has an empty value and hasValue false, so "slow" alone fails ParseSeconds
    // and falls through to the error.
    const std::string value = equals == std::string::npos ? "" : part.substr(equals + 1);
    const bool hasValue = equals != std::string::npos;
    // The first part is always the kind. refuse, status500, cut and notjson must come without '=',
    // while slow, code and status need a value.
    if (i == 0) {
      if (name == "refuse" && !hasValue) {
        rule.kind = FaultRule::Kind::Refuse;
      } else if (name == "status500" && !hasValue) {
        rule.kind = FaultRule::Kind::Status500;
      } else if (name == "cut" && !hasValue) {
        rule.kind = FaultRule::Kind::Cut;
      } else if (name == "notjson" && !hasValue) {
        rule.kind = FaultRule::Kind::NotJson;
      } else if (name == "slow" && ParseSeconds(value, rule.slowSeconds)) {
        rule.kind = FaultRule::Kind::Slow;
      } else if (name == "code" && !value.empty()) {
        rule.kind = FaultRule::Kind::Code;
        rule.code = value;
      } else if (name == "status" && !value.empty()) {
        rule.kind = FaultRule::Kind::Status;
        rule.code = value;
      } else {
        error = "unknown fault '" + part + "' (refuse, status500, notjson, slow=SECONDS, code=CODE, status=TEXT, cut)";
        return std::nullopt;
      }
      continue;
    }
    if (name == "type" && !value.empty()) {
      rule.onlyType = value;
    } else if (name == "from" && value.rfind("after:", 0) == 0) {
      const std::string event = value.substr(6);
      const std::size_t hash = event.find('#');
      rule.afterType = event.substr(0, hash);
      if (rule.afterType.empty() || (hash != std::string::npos && !ParseCount(event.substr(hash + 1), rule.afterCount))) {
        error = "bad trigger '" + value + "' (want after:TYPE or after:TYPE#N)";
        return std::nullopt;
      }
    } else if (name == "from" && ParseSeconds(value, rule.fromSeconds)) {
    } else if (name == "for" && ParseSeconds(value, rule.forSeconds)) {
    } else if (name == "count" && ParseCount(value, rule.maxCount)) {
      hasCount = true;
    } else {
      error = "bad option '" + part + "' (type=TYPE, from=SECONDS|after:TYPE[#N], for=SECONDS, count=N)";
      return std::nullopt;
    }
  }
  // TakeReplyFault skips refuse rules, so a type or count given on one could never take effect and
  // is rejected here.
  if (rule.kind == FaultRule::Kind::Refuse && (!rule.onlyType.empty() || hasCount)) {
    error = "refuse acts on connections: it takes no type= or count=";
    return std::nullopt;
  }
  return rule;
}

// The window runs from opened up to, but not including, opened + forSeconds: with from=10,for=5 it
// is open at 10 and at 14.9 but not at 15. A rule waiting on a request stays shut until Answered
// stamps it.
bool FaultPlan::IsOpen(std::size_t index, double seconds) const {
  const FaultRule& rule = rules[index];
  double opened = rule.fromSeconds;
  if (!rule.afterType.empty()) {
    if (!state[index].openedAt) return false;
    opened = *state[index].openedAt;
  }
  return seconds >= opened && seconds - opened < rule.forSeconds;
}

// Rules are tried in the order given and the first match wins, so an earlier rule can shadow a
// later one. Only the returned rule's use count goes up.
const FaultRule* FaultPlan::TakeReplyFault(const std::string& type, double seconds) {
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const FaultRule& rule = rules[i];
    if (rule.kind == FaultRule::Kind::Refuse) continue;
    if (!rule.onlyType.empty() && rule.onlyType != type) continue;
    if (rule.maxCount >= 0 && state[i].used >= rule.maxCount) continue;
    if (!IsOpen(i, seconds)) continue;
    ++state[i].used;
    return &rule;
  }
  return nullptr;
}

void FaultPlan::Answered(const std::string& type, double seconds) {
  // Counts are per type over the whole run, so "after:stop#2" opens on the second stop answered. A
  // rule already stamped is not stamped again.
  const int count = ++answeredByType[type];
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (!state[i].openedAt && rules[i].afterType == type && rules[i].afterCount == count) state[i].openedAt = seconds;
  }
}

bool FaultPlan::RefusingAt(double seconds) const {
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (rules[i].kind == FaultRule::Kind::Refuse && IsOpen(i, seconds)) return true;
  }
  return false;
}

// The result starts at seconds itself, so with no refuse window open it returns seconds. An open
// rule left at the default forSeconds makes it infinity.
double FaultPlan::RefuseEndAfter(double seconds) const {
  double end = seconds;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (rules[i].kind != FaultRule::Kind::Refuse || !IsOpen(i, seconds)) continue;
    // IsOpen has just returned true, so a rule with afterType is known to have openedAt set.
    const double opened = rules[i].afterType.empty() ? rules[i].fromSeconds : *state[i].openedAt;
    end = std::max(end, opened + rules[i].forSeconds);
  }
  return end;
}

}  // namespace local_service
