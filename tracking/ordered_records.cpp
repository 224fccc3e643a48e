#include "tracking/ordered_records.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "account/account.h"
#include "core/log.h"
#include "transport/message_sink.h"
#include "wire/messages.h"
#include "storage/outbox.h"
#include "wire/reply.h"

namespace {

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

OrderedRecords::OrderedRecords(Account* account, MessageSink* network, Outbox* outbox)
    : account(account), network(network), outbox(outbox) {}

void OrderedRecords::Listen(RecordListener listener) { listeners.push_back(std::move(listener)); }

void OrderedRecords::Tell(const RecordEvent& event) {
  for (const RecordListener& listener : listeners) listener(event);
}

RecordEvent OrderedRecords::EventFor(const Entry& entry, RecordEvent::Kind kind) const {
  RecordEvent event;
  event.kind = kind;
  event.record = entry.kind;
  event.session = entry.serial;
  event.keptAs = entry.keptAs;
  event.key = entry.key;
  // The session is forgotten once none of its records waits for its turn.
  const auto session = sessions.find(entry.serial);
  event.sessionName = session != sessions.end() && !session->second.name.empty() ? session->second.name : entry.sessionName;
  return event;
}

void OrderedRecords::TellEnd(Entry& entry, RecordEvent event) {
  if (entry.told) return;
  entry.told = true;
  Tell(event);
}

void OrderedRecords::Send(std::unique_ptr<NetMsg> message, std::uint64_t serial, RecordKind kind,
                          const std::string& key) {
  const bool record = kind != RecordKind::NewSession;
  KeptSession& session = sessions[serial];
  if (!record) {
    session.offered = true;
    session.key = key;
  }
  std::int64_t row = 0;
  if (outbox != nullptr && outbox->available()) {
    if (session.outboxRef == 0) session.outboxRef = outbox->NextSessionRef();
    OutboxRecord kept;
    kept.kind = kind;
    kept.fields = message->params;
    if (message->body) kept.body = *message->body;
    kept.session = session.outboxRef;
    kept.sessionName = session.name;
    row = outbox->Append(kept, Account::KeyTag(key));  // 0 when it could not be kept: sent all the same
  }
  const std::uint64_t ticket = Track(serial, key, kind, row);
  RecordEvent made = EventFor(entries.at(ticket), RecordEvent::Kind::Made);
  made.message = message.get();
  Tell(made);
  // A session keeps its key when another one is entered: its records then wait aside with the
  // rest of that key's messages, behind them.
  const std::string held = account->key();
  if ((!held.empty() && held != key) || AsideUnder(key)) {
    aside.emplace(ticket, std::move(message));
    return;
  }
  HandOver(std::move(message), ticket);
}

std::uint64_t OrderedRecords::Track(std::uint64_t serial, const std::string& key, RecordKind kind,
                                    std::int64_t row) {
  KeptSession& session = sessions[serial];
  if (kind != RecordKind::NewSession) ++session.waiting;
  if (row != 0) rowsInFlight.insert(row);
  const std::uint64_t ticket = nextTicket++;
  Entry entry;
  entry.serial = serial;
  entry.key = key;
  entry.kind = kind;
  entry.row = row;
  entry.keptAs = session.outboxRef;
  entry.sessionName = session.name;
  entries.emplace(ticket, std::move(entry));
  return ticket;
}

void OrderedRecords::HandOver(std::unique_ptr<NetMsg> message, std::uint64_t ticket) {
  message->callback = [this, ticket](NetMsg* answered, DataHandler*) { Replied(*answered, ticket); };
  message->onTurn = [this, ticket](NetMsg& turn) { return Turn(turn, ticket); };
  network->Send(std::move(message), true);
}

// Reads what an attempt brought, by the rules of the record's kind (ReadAnswer, wire/record_kind.h).
void OrderedRecords::Replied(NetMsg& message, std::uint64_t ticket) {
  const auto found = entries.find(ticket);
  if (found == entries.end()) return;
  Entry& entry = found->second;
  if (!message.buildFailure.empty()) {
    // Pump completes it whatever is asked here: it never can be sent.
    RecordEvent event = EventFor(entry, RecordEvent::Kind::Dropped);
    event.why = RecordEvent::Why::Unbuildable;
    TellEnd(entry, std::move(event));
    Complete(ticket);
    return;
  }
  const Answer answer = ReadAnswer(entry.kind, ParseReply(message.usableReply()));
  if (answer.outcome == Answer::NoReply) {
    message.done = false;  // another attempt, at its turn
    return;
  }
  if (answer.outcome == Answer::Unnamed) {
    // An empty identifier names no session: asked again, after the retry backoff, and logged once
    // per session rather than at every attempt.
    KeptSession& session = sessions[entry.serial];
    if (entry.serial == current && !session.emptyNameLogged) {
      session.emptyNameLogged = true;
      WriteLog(LogError, std::string("NewSessionCallback: empty session id"), DumpRec, &message);
    }
    message.lastAttemptFailed = true;
    message.done = false;
    return;
  }
  const bool accepted = answer.outcome == Answer::Accepted;
  // The entry goes before the event: a listener that drops the key's records must not count this
  // one, which has had its answer.
  RecordEvent event = EventFor(entry, accepted ? RecordEvent::Kind::Accepted : RecordEvent::Kind::Refused);
  event.message = &message;
  if (accepted && entry.kind == RecordKind::NewSession) {
    Named(entry.serial, answer.name);  // before its row goes, so that no row of the session is left without it
    event.sessionName = answer.name;
  } else if (!accepted) {
    event.code = answer.code;
    // The records queued behind a refused "new_session" are dropped at their turn.
    if (entry.kind == RecordKind::NewSession) event.droppedBehind = Refused(entry.serial);
  }
  const bool told = entry.told;
  Complete(ticket);
  if (!told) Tell(event);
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
// entry `turned` and is let go as it was filled in. A message dropped here is completed by Pump
// without its callback: its row goes here.
TurnDecision OrderedRecords::Turn(NetMsg& message, std::uint64_t ticket) {
  const auto found = entries.find(ticket);
  if (found == entries.end()) return TurnDecision::Send;
  Entry& entry = found->second;
  if (entry.dropped) {  // counted in the refusal's log entry
    if (!entry.turned && entry.record()) RecordHadItsTurn(entry.serial);
    RecordEvent event = EventFor(entry, RecordEvent::Kind::Dropped);
    event.why = RecordEvent::Why::KeyRefused;
    TellEnd(entry, std::move(event));
    Complete(ticket);
    return TurnDecision::Drop;
  }
  const std::string held = account->key();
  // A check that failed cleared the key: everything waits for the next one, in its place.
  if (held.empty()) return TurnDecision::Hold;
  if (held != entry.key || AsideUnder(entry.key)) {
    // Another account is logged in: this one's messages make way for its records and wait aside.
    StepAside(message, ticket);  // its row stays in the outbox, its entry here
    return TurnDecision::Drop;
  }
  // The key's check has had no usable reply yet: the message waits, and everything behind it.
  if (!account->logged_in()) return TurnDecision::Hold;
  if (entry.turned) return TurnDecision::Send;
  entry.turned = true;
  if (!entry.record()) return TurnDecision::Send;  // "new_session" names its session itself
  const auto session = sessions.find(entry.serial);
  if (session == sessions.end()) return TurnDecision::Send;
  // Ordered delivery has handled the reply to this session's "new_session" before this turn.
  const bool refused = session->second.refused;  // counted in the refusal's log entry
  if (!refused) {
    if (!session->second.name.empty()) {
      FillSession(message, session->second.name);
      entry.sessionName = session->second.name;
    }
    RecordHadItsTurn(entry.serial);
    return TurnDecision::Send;
  }
  RecordEvent event = EventFor(entry, RecordEvent::Kind::Dropped);
  event.why = RecordEvent::Why::SessionRefused;
  const std::uint64_t serial = entry.serial;
  TellEnd(entry, std::move(event));
  Complete(ticket);
  RecordHadItsTurn(serial);
  return TurnDecision::Drop;
}

void OrderedRecords::StepAside(NetMsg& message, std::uint64_t ticket) {
  // Pump completes the message it dropped without sending it: what it carried waits here instead.
  auto waiting = std::make_unique<NetMsg>(std::move(message.params), message.callback);
  waiting->body = std::move(message.body);
  aside.emplace(ticket, std::move(waiting));
}

bool OrderedRecords::AsideUnder(const std::string& key) const {
  return std::any_of(aside.begin(), aside.end(),
                     [&](const auto& waiting) { return entries.at(waiting.first).key == key; });
}

void OrderedRecords::RecordHadItsTurn(std::uint64_t serial) {
  const auto session = sessions.find(serial);
  if (session != sessions.end()) --session->second.waiting;
  ForgetSettledSessions(current);
}

void OrderedRecords::KeyAccepted(const std::string& key) {
  if (outbox == nullptr || !outbox->available()) return;
  std::vector<Outbox::PrunedRow> pruned;
  outbox->PruneOtherKeys(Account::KeyTag(key), &pruned);
  // Each of them meets its end here. A session of those rows gets a serial of its own, as a restored
  // one does; rows handed over in this run (their key was held earlier) are still on their way, in
  // memory, and are told what their turn brings.
  std::map<std::int64_t, std::uint64_t> serialOf;  // by the session's outbox reference
  for (const Outbox::PrunedRow& row : pruned) {
    if (rowsInFlight.contains(row.id)) continue;
    // A row of no kept kind was written by no version of this program and never passed the row
    // check: it was no record of ours, and whoever counts records has nothing of it to count.
    if (!row.kind) continue;
    const auto [entry, added] = serialOf.try_emplace(row.session, nextRestoredSerial);
    if (added) ++nextRestoredSerial;
    RecordEvent event;
    event.kind = RecordEvent::Kind::Dropped;
    event.record = *row.kind;
    event.session = entry->second;
    event.keptAs = row.session;
    event.why = RecordEvent::Why::OtherKeyExpired;
    Tell(event);
  }
}

int OrderedRecords::KeyRefused(const std::string& key) {
  int dropped = 0;
  std::vector<RecordEvent> events;  // told once the records are consistent again
  for (auto& [ticket, entry] : entries) {
    if (entry.key != key || entry.dropped) continue;
    entry.dropped = true;
    // One on its way (turned, not aside) is told what its reply or its next turn brings.
    if (!entry.turned || aside.contains(ticket)) {
      ++dropped;
      if (!entry.told) {
        entry.told = true;
        events.push_back(EventFor(entry, RecordEvent::Kind::Dropped));
        events.back().why = RecordEvent::Why::KeyRefused;
      }
    }
    // Gone from the disk at once: the loop does not pump while no key is held, and a program
    // closed before their turn must not send them under that key after all.
    if (entry.row != 0) {
      rowsInFlight.erase(entry.row);
      outbox->Remove(entry.row);
      entry.row = 0;
    }
  }
  for (auto& [serial, session] : sessions) {
    if (session.key == key) session.refused = true;
  }
  for (auto waiting = aside.begin(); waiting != aside.end();) {
    const Entry& entry = entries.at(waiting->first);
    if (entry.key != key) {
      ++waiting;
      continue;
    }
    if (!entry.turned && entry.record()) RecordHadItsTurn(entry.serial);
    Complete(waiting->first);
    waiting = aside.erase(waiting);
  }
  if (dropped > 0) {
    WriteLog(LogError, "key refused: " + std::to_string(dropped) + " messages made under it dropped");
  }
  ForgetSettledSessions(current);
  for (const RecordEvent& event : events) Tell(event);
  return dropped;
}

void OrderedRecords::Named(std::uint64_t serial, const std::string& name) {
  const auto session = sessions.find(serial);
  if (session == sessions.end()) return;  // no record of it waits
  session->second.name = name;
  // Written before the "new_session" row goes (its completion follows this reply), so that no row
  // of the session is ever left without both.
  if (outbox != nullptr && session->second.outboxRef != 0) outbox->SetSessionName(session->second.outboxRef, name);
}

int OrderedRecords::Refused(std::uint64_t serial) {
  const auto session = sessions.find(serial);
  if (session == sessions.end()) return 0;
  session->second.refused = true;
  return session->second.waiting;
}

std::optional<std::int64_t> OrderedRecords::Continue(std::uint64_t serial, const std::string& key,
                                                     std::int64_t keptAs, const std::string& name) {
  // The restored session kept as `keptAs`: by what is remembered of it, or by its rows still on their
  // way (one whose only row left is its "new_session" is remembered by that row alone).
  std::optional<std::uint64_t> restored;
  if (keptAs != 0) {
    for (const auto& [candidate, session] : sessions) {
      if (candidate >= kFirstRestoredSerial && session.outboxRef == keptAs && session.key == key) restored = candidate;
    }
    for (const auto& [ticket, entry] : entries) {
      if (!restored && entry.serial >= kFirstRestoredSerial && entry.keptAs == keptAs && entry.key == key) {
        restored = entry.serial;
      }
    }
  }
  KeptSession continued;
  continued.key = key;
  continued.offered = true;
  if (!restored) {
    // Every record of it has been answered: it goes on under its name, kept under a reference of its
    // own (the old one may be given to another session, now that no row holds it).
    if (name.empty()) return std::nullopt;
    continued.name = name;
    if (outbox != nullptr && outbox->available()) continued.outboxRef = outbox->NextSessionRef();
    sessions[serial] = continued;
    return continued.outboxRef;
  }
  bool opening = false;  // its "new_session" is still on its way: it brings the name
  for (const auto& [ticket, entry] : entries) {
    if (entry.serial != *restored) continue;
    if (entry.dropped) return std::nullopt;
    opening = opening || entry.kind == RecordKind::NewSession;
    if (continued.name.empty()) continued.name = entry.sessionName;
  }
  continued.outboxRef = keptAs;
  const auto remembered = sessions.find(*restored);
  if (remembered != sessions.end()) {
    if (remembered->second.refused) return std::nullopt;
    continued = remembered->second;  // with the count of its records that have not had their turn
    continued.offered = true;
  }
  if (continued.name.empty()) continued.name = name;
  if (continued.name.empty() && !opening) return std::nullopt;
  for (auto& [ticket, entry] : entries) {
    if (entry.serial == *restored) entry.serial = serial;
  }
  if (remembered != sessions.end()) sessions.erase(remembered);
  sessions[serial] = continued;
  return continued.outboxRef;
}

std::string OrderedRecords::NameOf(std::uint64_t serial) const {
  const auto session = sessions.find(serial);
  return session != sessions.end() ? session->second.name : std::string();
}

bool OrderedRecords::Offered(std::uint64_t serial) const {
  const auto session = sessions.find(serial);
  return session != sessions.end() && session->second.offered && !session->second.refused;
}

void OrderedRecords::ForgetSettledSessions(std::uint64_t keep) {
  current = keep;
  std::erase_if(sessions, [this](const auto& entry) { return entry.first != current && entry.second.waiting <= 0; });
}

void OrderedRecords::Restore(const std::string& key) {
  if (key.empty()) return;
  if (outbox != nullptr && outbox->available()) HandOverRows(key);
  // Then what stepped aside in this run, behind the rows of earlier runs, in its order.
  for (auto waiting = aside.begin(); waiting != aside.end();) {
    if (entries.at(waiting->first).key != key) {
      ++waiting;
      continue;
    }
    HandOver(std::move(waiting->second), waiting->first);
    waiting = aside.erase(waiting);
  }
  ForgetSettledSessions(current);
}

void OrderedRecords::HandOverRows(const std::string& key) {
  const std::string tag = Account::KeyTag(key);
  std::map<std::int64_t, std::uint64_t> serialOf;  // by the session's outbox reference
  int unnamed = 0;
  for (OutboxRecord& row : outbox->Pending(tag)) {
    if (rowsInFlight.contains(row.id)) continue;
    const auto [entry, added] = serialOf.try_emplace(row.session, nextRestoredSerial);
    const std::uint64_t serial = entry->second;
    KeptSession& session = sessions[serial];
    if (added) {
      ++nextRestoredSerial;
      session.name = row.sessionName;
      session.key = key;
      session.offered = !row.sessionName.empty();
      session.outboxRef = row.session;
    }
    const bool record = row.kind != RecordKind::NewSession;
    if (!record) {
      session.offered = true;
    } else if (!session.offered) {
      // Neither a name nor a "new_session" that could bring one: its session was refused (the
      // program ended before the records behind the refusal had been dropped).
      ++unnamed;
      outbox->Remove(row.id);
      RecordEvent event;
      event.kind = RecordEvent::Kind::Dropped;
      event.record = row.kind;
      event.session = serial;
      event.keptAs = row.session;
      event.why = RecordEvent::Why::SessionRefused;
      Tell(event);
      continue;
    }
    auto message = std::make_unique<NetMsg>(std::move(row.fields), nullptr);
    if (row.body) {
      message->body = std::make_unique<nlohmann::json>(std::move(*row.body));
      (*message->body)["key"] = key;
    } else {
      message->params.emplace("key", key);
    }
    const std::uint64_t ticket = Track(serial, key, row.kind, row.id);
    Tell(EventFor(entries.at(ticket), RecordEvent::Kind::Restored));
    HandOver(std::move(message), ticket);
  }
  if (unnamed > 0) {
    WriteLog(LogError, "Outbox: " + std::to_string(unnamed) +
                           " records of a session without a name or a \"new_session\" dropped");
  }
}
