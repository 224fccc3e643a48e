#include "tracking/ordered_records.h"

#include <optional>
#include <utility>

#include "core/data_handler.h"
#include "core/log.h"
#include "server/message_sink.h"
#include "server/messages.h"
#include "server/outbox.h"

namespace {

constexpr char kNewSession[] = "new_session";

// Puts the session's name into an ordered record made before the service had named the session.
// The body's members and the form's fields are written in name order, so the bytes on the wire are
// those of a record made with the name.
void FillSession(NetMsg& message, const std::string& name) {
  if (message.body) {
    (*message.body)["session"] = name;
    return;
  }
  message.params.erase("session");
  message.params.emplace("session", name);
}

}  // namespace

OrderedRecords::OrderedRecords(DataHandler* app, MessageSink* network, Outbox* outbox)
    : app(app), network(network), outbox(outbox) {}

void OrderedRecords::Send(std::unique_ptr<NetMsg> message, std::uint64_t serial, const std::string& kind,
                          const std::string& key) {
  const bool record = kind != kNewSession;
  Naming& naming = namings[serial];
  if (!record) naming.offered = true;
  std::int64_t row = 0;
  if (outbox != nullptr && outbox->available()) {
    if (naming.outboxRef == 0) naming.outboxRef = outbox->NextSessionRef();
    OutboxRecord kept;
    kept.kind = kind;
    kept.fields = message->params;
    if (message->body) kept.body = *message->body;
    kept.session = naming.outboxRef;
    kept.sessionName = naming.name;
    row = outbox->Append(kept, Outbox::KeyTag(key));  // 0 when it could not be kept: sent all the same
  }
  HandOver(std::move(message), serial, record, key, row);
}

void OrderedRecords::HandOver(std::unique_ptr<NetMsg> message, std::uint64_t serial, bool record,
                              const std::string& key, std::int64_t row) {
  if (record) ++namings[serial].waiting;
  ++waitingUnderKey[key];
  if (row != 0) {
    rowsInFlight.insert(row);
    message->onCompleted = [this, row] {
      rowsInFlight.erase(row);
      outbox->Remove(row);
    };
  }
  message->onTurn = [this, serial, key, record, first = true](NetMsg& turn) mutable {
    const TurnDecision decision = Turn(turn, serial, key, record, first);
    if (decision != TurnDecision::Hold) first = false;
    return decision;
  };
  network->Send(message.release(), true);
}

// Each ordered message is counted, under its key and (a record) under its session, until its first
// turn; a retry comes back here with `first` false and is let go as it was filled in.
TurnDecision OrderedRecords::Turn(NetMsg& message, std::uint64_t serial, const std::string& key, bool record,
                                  bool first) {
  if (AccountKey(*app) != key) {
    // The key it was made under has been refused (or replaced by another): nothing more goes out
    // under it. The first message dropped for the key logs how many are dropped in all.
    if (!first) ++waitingUnderKey[key];
    const auto waiting = waitingUnderKey.find(key);
    if (waiting != waitingUnderKey.end()) {
      WriteLog(LogError, "key refused: " + std::to_string(waiting->second) + " messages made under it dropped");
      waitingUnderKey.erase(waiting);
    }
    if (first && record) Uncount(serial);
    return TurnDecision::Drop;
  }
  // The key's check has had no usable reply yet: the message waits, and everything behind it.
  if (!app->logged_in) return TurnDecision::Hold;
  if (!first) return TurnDecision::Send;

  const auto waiting = waitingUnderKey.find(key);
  if (waiting != waitingUnderKey.end() && --waiting->second <= 0) waitingUnderKey.erase(waiting);
  if (!record) return TurnDecision::Send;  // "new_session" names its session itself
  const auto naming = namings.find(serial);
  if (naming == namings.end()) return TurnDecision::Send;
  // Ordered delivery has handled the reply to this session's "new_session" before this turn.
  const bool refused = naming->second.refused;  // counted in the refusal's log entry
  if (!refused && !naming->second.name.empty()) FillSession(message, naming->second.name);
  Uncount(serial);
  return refused ? TurnDecision::Drop : TurnDecision::Send;
}

void OrderedRecords::Uncount(std::uint64_t serial) {
  const auto naming = namings.find(serial);
  if (naming != namings.end()) --naming->second.waiting;
  Forget(current);
}

void OrderedRecords::Named(std::uint64_t serial, const std::string& name) {
  const auto naming = namings.find(serial);
  if (naming == namings.end()) return;  // no record of it waits
  naming->second.name = name;
  // Written before the "new_session" row goes (its completion follows this reply), so that no row
  // of the session is ever left without both.
  if (outbox != nullptr && naming->second.outboxRef != 0) outbox->SetSessionName(naming->second.outboxRef, name);
}

int OrderedRecords::Refused(std::uint64_t serial) {
  const auto naming = namings.find(serial);
  if (naming == namings.end()) return 0;
  naming->second.refused = true;
  return naming->second.waiting;
}

bool OrderedRecords::Offered(std::uint64_t serial) const {
  const auto naming = namings.find(serial);
  return naming != namings.end() && naming->second.offered && !naming->second.refused;
}

void OrderedRecords::Forget(std::uint64_t keep) {
  current = keep;
  std::erase_if(namings, [this](const auto& entry) { return entry.first != current && entry.second.waiting <= 0; });
}

void OrderedRecords::Restore(const std::string& key, const CallbackFor& callbackFor) {
  if (outbox == nullptr || !outbox->available() || key.empty()) return;
  const std::string tag = Outbox::KeyTag(key);
  outbox->PruneOtherKeys(tag);
  std::map<std::int64_t, std::uint64_t> serialOf;  // by the session's outbox reference
  int unnamed = 0;
  for (OutboxRecord& row : outbox->Pending(tag)) {
    if (rowsInFlight.contains(row.id)) continue;
    const auto [entry, added] = serialOf.try_emplace(row.session, nextRestoredSerial);
    const std::uint64_t serial = entry->second;
    Naming& naming = namings[serial];
    if (added) {
      ++nextRestoredSerial;
      naming.name = row.sessionName;
      naming.offered = !row.sessionName.empty();
      naming.outboxRef = row.session;
    }
    const bool record = row.kind != kNewSession;
    if (!record) {
      naming.offered = true;
    } else if (!naming.offered) {
      // Neither a name nor a "new_session" that could bring one: its session was refused (the
      // program ended before the records behind the refusal had been dropped).
      ++unnamed;
      outbox->Remove(row.id);
      continue;
    }
    auto message = std::make_unique<NetMsg>(std::move(row.fields), callbackFor(row.kind, serial));
    if (row.body) {
      message->body = std::make_unique<nlohmann::json>(std::move(*row.body));
      (*message->body)["key"] = key;
    } else {
      message->params.emplace("key", key);
    }
    HandOver(std::move(message), serial, record, key, row.id);
  }
  if (unnamed > 0) {
    WriteLog(LogError, "Outbox: " + std::to_string(unnamed) +
                           " records of a session without a name or a \"new_session\" dropped");
  }
  Forget(current);
}
