#pragma once
// The ordered messages of the driving sessions ("new_session", then "stop" records and "end"), from
// the moment the tracker makes them until their reply completes them.
//
// A session starts at once, whether or not the service can be reached: its records are made before
// the service has named it, and each one's "session" member is filled in when its turn comes, from
// the reply to the session's "new_session" (ordered delivery handles that reply before the next
// turn). A refused "new_session" drops the records behind it. Nothing goes out before the key has
// been accepted; a refused key drops everything made under it.
//
// With an outbox every message is also kept on disk from hand-over to completion (server/outbox.h),
// without the key, so that a program that is closed or crashes loses none: the next run hands the
// rows of its key over again, first, in their order (Restore), and a session name that arrives
// after the restart still reaches them. Without one (or once it has failed) the messages live in
// memory only.
//
// Main thread only: the turn hooks and completions run in the network handler's Pump.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "server/net_msg.h"

class DataHandler;
class MessageSink;
class Outbox;

class OrderedRecords {
 public:
  // Neither pointer is owned; `outbox` may be null (messages in memory only).
  OrderedRecords(DataHandler* app, MessageSink* network, Outbox* outbox);
  OrderedRecords(const OrderedRecords&) = delete;
  OrderedRecords& operator=(const OrderedRecords&) = delete;

  // Hands over an ordered message of session `serial`, made under `key`. `kind` is its "type":
  // "new_session" opens the session, "stop" and "end" are its records.
  void Send(std::unique_ptr<NetMsg> message, std::uint64_t serial, const std::string& kind, const std::string& key);

  // The reply to session `serial`'s "new_session" has named it.
  void Named(std::uint64_t serial, const std::string& name);
  // The service refused session `serial`'s "new_session"; returns how many records behind it are
  // dropped.
  int Refused(std::uint64_t serial);
  // Session `serial`'s "new_session" has been handed over and has not been refused.
  bool Offered(std::uint64_t serial) const;
  // Forgets the sessions that no record waits for any more, except `current`.
  void Forget(std::uint64_t current);
  // How many sessions are remembered (the current one, and those whose records still wait).
  std::size_t SessionsKept() const { return namings.size(); }

  // Makes the reply callback of a restored message of session `serial`.
  using CallbackFor = std::function<ReplyCallback(const std::string& kind, std::uint64_t serial)>;
  // Hands over the outbox's rows made under `key` (from an earlier run, or from before another key
  // was used), oldest first, each once. The sessions they belong to get serials of their own, which
  // never equal a serial of this run's sessions. Does nothing without an outbox or key.
  void Restore(const std::string& key, const CallbackFor& callbackFor);

  // Sessions restored from the outbox have serials from here on.
  static constexpr std::uint64_t kFirstRestoredSerial = std::uint64_t{1} << 63;

 private:
  // A session as its ordered records see it.
  struct Naming {
    std::string name;            // empty until the service names the session
    bool offered = false;        // its "new_session" has been handed over
    bool refused = false;        // "new_session" was refused: the records behind it are dropped
    int waiting = 0;             // records ("stop", "end") handed over that have not had their turn yet
    std::int64_t outboxRef = 0;  // the session's reference in the outbox; 0 when not kept there
  };

  // Hands over `message`, kept in outbox row `row` (0: not kept).
  void HandOver(std::unique_ptr<NetMsg> message, std::uint64_t serial, bool record, const std::string& key,
                std::int64_t row);
  // Pump's question when an ordered message's turn comes.
  TurnDecision Turn(NetMsg& message, std::uint64_t serial, const std::string& key, bool record, bool first);
  // A record of session `serial` has had its turn.
  void Uncount(std::uint64_t serial);

  DataHandler* app;
  MessageSink* network;
  Outbox* outbox;
  std::map<std::uint64_t, Naming> namings;  // by session serial
  // Ordered messages handed over under each key that have not had their turn yet.
  std::map<std::string, int> waitingUnderKey;
  std::set<std::int64_t> rowsInFlight;  // outbox rows handed over in this run and not yet completed
  std::uint64_t nextRestoredSerial = kFirstRestoredSerial;
  std::uint64_t current = 0;  // the serial that Forget keeps
};
