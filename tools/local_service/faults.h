#pragma once
// Faults the local service can play on the program, each over a window of time: refuse connections,
// answer 500, answer a body that is not JSON, answer slowly, or answer an error code for one message
// type. A window opens at a time from the start or when a given request has been answered, so a test
// can place it "in the middle of the run" without knowing when the run starts.
//
// Written on the command line as one word:  KIND[=VALUE][,type=TYPE][,from=WHEN][,for=SECONDS][,count=N]
//   refuse                 close the listening port (connections are refused) for the window
//   status500              answer HTTP 500
//   notjson                answer 200 with a body that is not JSON
//   slow=SECONDS           answer after SECONDS
//   code=CODE              answer {"status":"err","msg":CODE}
//   status=TEXT            answer {"status":TEXT} (a keycheck answered "maintenance", say)
//   cut                    take the request as usual (recorded with its answer), then cut the
//                          connection in the reply's place: the client never hears the answer
//   type=TYPE              only requests whose "type" is TYPE (not with refuse)
//   from=SECONDS           the window opens SECONDS after the service started (default 0)
//   from=after:TYPE[#N]    ... when the N-th request of TYPE (default the first) has been answered
//   for=SECONDS            the window stays open that long (default: until the service stops)
//   count=N                at most N requests get the fault (not with refuse)
// Examples: "refuse,from=after:stop#1,for=30"   "code=key_fail,type=new_session,count=1"

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace local_service {

struct FaultRule {
  enum class Kind { Refuse, Status500, NotJson, Slow, Code, Status, Cut };
  Kind kind = Kind::Status500;
  double slowSeconds = 0;
  std::string code;  // of Code; the status text of Status
  std::string onlyType;  // "" for every type
  double fromSeconds = 0;
  std::string afterType;  // set: the window opens on that request instead of at fromSeconds
  int afterCount = 1;
  double forSeconds = std::numeric_limits<double>::infinity();
  int maxCount = -1;  // -1: no limit
  std::string written;  // as given, for the records
};

// Parses one rule; on failure returns nothing and says why in `error`.
std::optional<FaultRule> ParseFaultRule(const std::string& text, std::string& error);

// The rules and what has happened to them during one run. Not thread-safe: the service holds its own
// lock around every call.
class FaultPlan {
 public:
  explicit FaultPlan(std::vector<FaultRule> rules = {}) : rules(std::move(rules)), state(this->rules.size()) {}

  // One more rule, for a service already running (a soak places its faults as it goes).
  void Add(FaultRule rule) {
    rules.push_back(std::move(rule));
    state.emplace_back();
  }

  // The fault a request of `type` gets at `seconds` from the start, or null; counts it against the
  // rule's limit. Refuse rules are never returned here.
  const FaultRule* TakeReplyFault(const std::string& type, double seconds);
  // A request of `type` has been answered at `seconds`: opens the windows waiting for it.
  void Answered(const std::string& type, double seconds);
  // True while a refuse window is open.
  bool RefusingAt(double seconds) const;
  // When the refuse windows open at `seconds` close (the latest of them); infinity for none that close.
  double RefuseEndAfter(double seconds) const;

 private:
  struct RuleState {
    std::optional<double> openedAt;  // for rules opened by a request
    int used = 0;
  };
  bool IsOpen(std::size_t index, double seconds) const;

  std::vector<FaultRule> rules;
  std::vector<RuleState> state;
  std::map<std::string, int> answeredByType;
};

}  // namespace local_service
