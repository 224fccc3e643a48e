#pragma once
// The kept records: the ordered messages of the driving sessions ("new_session", then "stop" records
// and "end"), owned here from the moment the tracker hands them over (kept in the outbox, named,
// handed to the network, held, dropped) until their reply completes them and their row is deleted.
// This class reads their replies itself and tells what became of each record as a RecordEvent
// (tracking/record_event.h); the tracker reacts to those events and to nothing else of a record.
//
// A session starts at once, whether or not the service can be reached: its records are made before
// the service has named it, and each one's "session" member is filled in when its turn comes, from
// the reply to the session's "new_session" (ordered delivery handles that reply before the next
// turn). A refused "new_session" drops the records behind it.
//
// Every message belongs to the key its session was opened under, for ever. Nothing goes out before
// that key has been accepted; while no key is held (a check that failed cleared it) the messages
// wait; while another key is held they step aside, in their order, and are handed over again when
// their own key is put to the service next. They are dropped only when the service refuses their
// key ("key_fail", or "err" to a check of that very key).
//
// With an outbox every message is also kept on disk from hand-over to completion (storage/outbox.h),
// without the key, so that a program that is closed or crashes loses none: the next run hands the
// rows of its key over again, first, in their order (Restore), and a session name that arrives
// after the restart still reaches them. Without one (or once it has failed) the messages live in
// memory only.
//
// Main thread only: the turn hooks and reply callbacks run in the network handler's Pump.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "transport/net_msg.h"
#include "tracking/record_event.h"

class Account;
class MessageSink;
class Outbox;

class OrderedRecords {
 public:
  // No pointer is owned; `account` holds the key whose messages go out; `outbox` may be null
  // (messages in memory only).
  OrderedRecords(Account* account, MessageSink* network, Outbox* outbox);
  OrderedRecords(const OrderedRecords&) = delete;
  OrderedRecords& operator=(const OrderedRecords&) = delete;

  // Adds a listener; every event from then on reaches the listeners in the order they were added.
  void Listen(RecordListener listener);

  // Hands over an ordered message of session `serial`, made under `key` (its callback is set here).
  // `kind` is a kept kind: NewSession opens the session, Stop and End are its records.
  void Send(std::unique_ptr<NetMsg> message, std::uint64_t serial, RecordKind kind, const std::string& key);
  // Session `serial`'s "new_session" has been handed over and has not been refused.
  bool Offered(std::uint64_t serial) const;
  // Forgets the sessions that no record waits for any more, except `current`.
  void ForgetSettledSessions(std::uint64_t current);
  // How many sessions are remembered (the current one, and those whose records still wait).
  std::size_t SessionsKept() const { return sessions.size(); }

  // Called when `key` is put to the service. Hands over the outbox's rows made under it that are not
  // on their way (from an earlier run), oldest first, each once, then the messages of the key that
  // stepped aside while another key was held, in their order. Restored sessions get serials of their
  // own, which never equal a serial of this run's sessions. Does nothing without a key.
  void Restore(const std::string& key);
  // The service has accepted `key`: other keys' old rows may be pruned now, and not before (a
  // mistyped key must not cost them anything). Each pruned row is told as dropped.
  void KeyAccepted(const std::string& key);
  // The service has refused `key`: every message made under it is dropped, at once when it waits
  // aside, at its turn otherwise, and the sessions opened under it are over. One log entry says how
  // many. Returns that number. Each of them is told as dropped now; one on its way is told what its
  // reply or its next turn brings.
  int KeyRefused(const std::string& key);
  // Session `serial` goes on with a session of an earlier start of the program, made under `key`: the
  // one the outbox keeps as `keptAs`, whose rows were handed over again at the login, or, when none
  // of its rows is left, the one the service named `name`. Its records from now on are kept under the
  // same reference and go behind the restored ones, under its name; the answers to the restored
  // ones, its name among them, are told as session `serial`'s. Returns the outbox's reference its
  // records are kept under (0 when they are not kept there), or nothing when it cannot go on: the
  // service refused it, or it has neither a name nor a kept "new_session" that will bring one.
  std::optional<std::int64_t> Continue(std::uint64_t serial, const std::string& key, std::int64_t keptAs,
                                       const std::string& name);
  // The service's name of session `serial`; empty while it has not given one.
  std::string NameOf(std::uint64_t serial) const;

  // How many messages wait aside for their key.
  std::size_t WaitingAside() const { return aside.size(); }

  // Sessions restored from the outbox have serials from here on.
  static constexpr std::uint64_t kFirstRestoredSerial = std::uint64_t{1} << 63;

 private:
  // A session as its ordered records see it: its name, once the service has given it, and what
  // its records need to know at their turn.
  struct KeptSession {
    std::string name;            // empty until the service names the session
    std::string key;             // the key its "new_session" was made under
    bool offered = false;        // its "new_session" has been handed over
    bool refused = false;        // "new_session" or the key was refused: the records behind it are dropped
    int waiting = 0;             // records ("stop", "end") handed over that have not had their turn yet
    std::int64_t outboxRef = 0;  // the session's reference in the outbox; 0 when not kept there
    bool emptyNameLogged = false;  // an "ok" without a name has been logged for this session
  };
  // One ordered message from hand-over to completion, by ticket (tickets rise in hand-over order).
  struct Entry {
    std::uint64_t serial = 0;
    std::string key;
    RecordKind kind = RecordKind::NewSession;  // a kept kind
    std::int64_t row = 0;   // its outbox row; 0 when not kept there
    std::int64_t keptAs = 0;  // its session's reference in the outbox; 0 when not kept there
    std::string sessionName;  // its session's name as it went out; empty while unknown
    bool turned = false;    // has had its first turn (later ones are retries)
    bool dropped = false;   // its key was refused: dropped at its turn
    bool told = false;      // its end (accepted, refused, dropped) has been told
    bool record() const { return kind != RecordKind::NewSession; }  // a stop record or "end"
  };

  // Hands over the outbox's rows of `key` that are not on their way.
  void HandOverRows(const std::string& key);
  // Takes a new message of session `serial` into account; returns its ticket.
  std::uint64_t Track(std::uint64_t serial, const std::string& key, RecordKind kind, std::int64_t row);
  // Hands the message of `ticket` to the network.
  void HandOver(std::unique_ptr<NetMsg> message, std::uint64_t ticket);
  // Pump's question when an ordered message's turn comes.
  TurnDecision Turn(NetMsg& message, std::uint64_t ticket);
  // The message's reply callback: reads what the attempt brought.
  void Replied(NetMsg& message, std::uint64_t ticket);
  // The reply to session `serial`'s "new_session" has named it.
  void Named(std::uint64_t serial, const std::string& name);
  // The service refused session `serial`'s "new_session"; returns how many records behind it are
  // dropped.
  int Refused(std::uint64_t serial);
  // The event for the message of `ticket` (its session's name as known now); `kind` only.
  RecordEvent EventFor(const Entry& entry, RecordEvent::Kind kind) const;
  // Tells the message's end once: marks its entry told.
  void TellEnd(Entry& entry, RecordEvent event);
  void Tell(const RecordEvent& event);
  // Keeps what `message` carries aside until its key is put to the service again; Pump then drops
  // the emptied message.
  void StepAside(NetMsg& message, std::uint64_t ticket);
  bool AsideUnder(const std::string& key) const;
  // The message of `ticket` is done with: sent and answered, or dropped. Its row goes.
  void Complete(std::uint64_t ticket);
  // A record of session `serial` has had its turn: it no longer keeps its session remembered.
  void RecordHadItsTurn(std::uint64_t serial);

  Account* account;
  MessageSink* network;
  Outbox* outbox;
  std::map<std::uint64_t, KeptSession> sessions;  // by session serial
  std::map<std::uint64_t, Entry> entries;   // by ticket
  std::map<std::uint64_t, std::unique_ptr<NetMsg>> aside;  // by ticket: waiting for their key
  std::set<std::int64_t> rowsInFlight;  // outbox rows handed over in this run and not yet completed
  std::uint64_t nextTicket = 1;
  std::uint64_t nextRestoredSerial = kFirstRestoredSerial;
  std::uint64_t current = 0;  // the serial that ForgetSettledSessions keeps
  std::vector<RecordListener> listeners;
};
