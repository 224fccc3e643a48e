#include "tracking/ordered_records.h"

#include <algorithm>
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
  if (!record) {
    naming.offered = true;
    naming.key = key;
  }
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
  const std::uint64_t ticket = Track(serial, key, record, row);
  // A session keeps its key when another one is entered: its records then wait aside with the
  // rest of that key's messages, behind them.
  const std::string held = AccountKey(*app);
  if ((!held.empty() && held != key) || AsideUnder(key)) {
    aside.emplace(ticket, std::move(message));
    return;
  }
  HandOver(std::move(message), ticket);
}

std::uint64_t OrderedRecords::Track(std::uint64_t serial, const std::string& key, bool record, std::int64_t row) {
  if (record) ++namings[serial].waiting;
  if (row != 0) rowsInFlight.insert(row);
  const std::uint64_t ticket = nextTicket++;
  entries.emplace(ticket, Entry{serial, key, record, row});
  return ticket;
}

void OrderedRecords::HandOver(std::unique_ptr<NetMsg> message, std::uint64_t ticket) {
  message->onCompleted = [this, ticket] { Complete(ticket); };
  message->onTurn = [this, ticket](NetMsg& turn) { return Turn(turn, ticket); };
  network->Send(message.release(), true);
}

void OrderedRecords::Complete(std::uint64_t ticket) {
  const auto entry = entries.find(ticket);
  if (entry == entries.end()) return;
  const std::int64_t row = entry->second.row;
  entries.erase(entry);
  if (row != 0) {
    rowsInFlight.erase(row);
    outbox->Remove(row);
  }
}

// Each record is counted under its session until its first turn; a retry comes back here with the
// entry `turned` and is let go as it was filled in.
TurnDecision OrderedRecords::Turn(NetMsg& message, std::uint64_t ticket) {
  const auto found = entries.find(ticket);
  if (found == entries.end()) return TurnDecision::Send;
  Entry& entry = found->second;
  if (entry.dropped) {  // counted in the refusal's log entry
    if (!entry.turned && entry.record) Uncount(entry.serial);
    return TurnDecision::Drop;
  }
  const std::string held = AccountKey(*app);
  // A check that failed cleared the key: everything waits for the next one, in its place.
  if (held.empty()) return TurnDecision::Hold;
  if (held != entry.key || AsideUnder(entry.key)) {
    // Another account is logged in: this one's messages make way for its records and wait aside.
    StepAside(message, ticket);
    message.onCompleted = nullptr;  // its row stays in the outbox, its entry here
    return TurnDecision::Drop;
  }
  // The key's check has had no usable reply yet: the message waits, and everything behind it.
  if (!app->logged_in) return TurnDecision::Hold;
  if (entry.turned) return TurnDecision::Send;
  entry.turned = true;
  if (!entry.record) return TurnDecision::Send;  // "new_session" names its session itself
  const auto naming = namings.find(entry.serial);
  if (naming == namings.end()) return TurnDecision::Send;
  // Ordered delivery has handled the reply to this session's "new_session" before this turn.
  const bool refused = naming->second.refused;  // counted in the refusal's log entry
  if (!refused && !naming->second.name.empty()) FillSession(message, naming->second.name);
  Uncount(entry.serial);
  return refused ? TurnDecision::Drop : TurnDecision::Send;
}

void OrderedRecords::StepAside(const NetMsg& message, std::uint64_t ticket) {
  auto copy = std::make_unique<NetMsg>(message.params, message.callback);
  if (message.body) copy->body = std::make_unique<nlohmann::json>(*message.body);
  aside.emplace(ticket, std::move(copy));
}

bool OrderedRecords::AsideUnder(const std::string& key) const {
  return std::any_of(aside.begin(), aside.end(),
                     [&](const auto& waiting) { return entries.at(waiting.first).key == key; });
}

void OrderedRecords::Uncount(std::uint64_t serial) {
  const auto naming = namings.find(serial);
  if (naming != namings.end()) --naming->second.waiting;
  Forget(current);
}

void OrderedRecords::KeyAccepted(const std::string& key) {
  if (outbox != nullptr && outbox->available()) outbox->PruneOtherKeys(Outbox::KeyTag(key));
}

int OrderedRecords::KeyRefused(const std::string& key) {
  int dropped = 0;
  for (auto& [ticket, entry] : entries) {
    if (entry.key != key || entry.dropped) continue;
    entry.dropped = true;
    // The one whose reply brought the refusal has been sent already.
    if (!entry.turned || aside.contains(ticket)) ++dropped;
    // Gone from the disk at once: the loop does not pump while no key is held, and a program
    // closed before their turn must not send them under that key after all.
    if (entry.row != 0) {
      rowsInFlight.erase(entry.row);
      outbox->Remove(entry.row);
      entry.row = 0;
    }
  }
  for (auto& [serial, naming] : namings) {
    if (naming.key == key) naming.refused = true;
  }
  for (auto waiting = aside.begin(); waiting != aside.end();) {
    const Entry& entry = entries.at(waiting->first);
    if (entry.key != key) {
      ++waiting;
      continue;
    }
    if (!entry.turned && entry.record) Uncount(entry.serial);
    Complete(waiting->first);
    waiting = aside.erase(waiting);
  }
  if (dropped > 0) {
    WriteLog(LogError, "key refused: " + std::to_string(dropped) + " messages made under it dropped");
  }
  Forget(current);
  return dropped;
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
  if (key.empty()) return;
  if (outbox != nullptr && outbox->available()) HandOverRows(key, callbackFor);
  // Then what stepped aside in this run, behind the rows of earlier runs, in its order.
  for (auto waiting = aside.begin(); waiting != aside.end();) {
    if (entries.at(waiting->first).key != key) {
      ++waiting;
      continue;
    }
    HandOver(std::move(waiting->second), waiting->first);
    waiting = aside.erase(waiting);
  }
  Forget(current);
}

void OrderedRecords::HandOverRows(const std::string& key, const CallbackFor& callbackFor) {
  const std::string tag = Outbox::KeyTag(key);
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
      naming.key = key;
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
    HandOver(std::move(message), Track(serial, key, record, row.id));
  }
  if (unnamed > 0) {
    WriteLog(LogError, "Outbox: " + std::to_string(unnamed) +
                           " records of a session without a name or a \"new_session\" dropped");
  }
}
