#pragma once
// The session tracker. The main loop calls Poll at every game check; each poll reads a snapshot of
// the game, compares it with the previous one and turns the differences into a driving session on
// the service: "new_session" when a scenario is loaded, a "stop" record each time the station index
// advances, periodic "info" reports, "end" when the scenario is unloaded; a restart in the middle of a
// run goes on with that run's session instead (tracking/run_continuation.h). The arithmetic lives in
// functions on the session (session_update.h, stop_evaluation.h, stop_graph.h, status_text.h); this
// class decides when they run and makes the messages. The kept records ("new_session", "stop", "end")
// go to OrderedRecords, which tells this class what the service answered; "keycheck" and "info" go
// straight to the network with callbacks of this class. Main thread only: the callbacks and the
// records' events also run there, from the network handler's Pump, so nothing here needs a lock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/text_conversion.h"
#include "gamelink/game_link.h"
#include "gamelink/game_snapshot.h"
#include "transport/net_msg.h"
#include "tracking/ordered_records.h"
#include "tracking/record_event.h"
#include "tracking/session_state.h"

class Account;
class DataHandler;
class MessageSink;
class Outbox;
class RunContinuation;

class GameHandler : public GameLink {
 public:
  // How the pause before a new session's second reading is taken; tests make it instant.
  using WaitFunction = std::function<void(std::chrono::milliseconds)>;
  static WaitFunction SleepWait();

  // No pointer is owned; all outlive the tracker. `account` holds the key the messages are made
  // under; `network` receives every message; `outbox`, when there is one, keeps the ordered ones
  // until they are completed.
  GameHandler(DataHandler* app, Account* account, MessageSink* network, WaitFunction wait = SleepWait(),
              Outbox* outbox = nullptr);
  GameHandler(const GameHandler&) = delete;
  GameHandler& operator=(const GameHandler&) = delete;

  // True when the poll went through; false when tracking failed (the main loop then shows
  // "FAIL: " + errorText). Never throws.
  bool Poll();

  // Called by Poll only. NewSession fills `snapshot` again after the pause.
  void NewSession(GameSnapshot& snapshot);
  void EndSession();

  // UpdateVar ("update the variables"): folds the snapshot into the session's figures
  // (UpdateFigures); false (with errorText set) after an error.
  bool UpdateVar(GameSnapshot snapshot);
  // EventTeisha (停車, "the stop"): sends the stop record of the station index just reached and
  // starts the next evaluation.
  void EventTeisha(std::int32_t stopType);
  // Samples the approach to the stop position; never fails towards its caller.
  void EventStopGraph();
  // Sends the progress report unless one is still on its way.
  void SendInfo();

  // Hands over the outbox's messages made under the current key that are not on their way yet, and
  // those of the key that waited aside while another was held. Called when a key is put to the
  // service (the login), which comes before the first game check under that key, so they go before
  // any new ordered message.
  void HandOverOutbox();
  // The login's start: hands the key's waiting messages over, then sends "keycheck" for the stored
  // key, unordered. Its reply logs in or out (LoginCallback) and tells the records what became of
  // the key (KeycheckReplied).
  void StartLogin();
  void KeycheckReplied(NetMsg* message, DataHandler* dataHandler, const std::string& key);
  // The service has refused `key`: what was made under it is dropped, and the current session, when
  // it was opened under it, is over.
  void KeyRefused(const std::string& key);

  // "メニュー", or the stage with the line's name and the train number, for the status line.
  WideString StatusText() const;

  // The game process has ended: the run being driven is over for whoever follows runs (the session
  // itself stays: the next game's first poll ends it).
  void GameClosed();

  // The reply callback of "info", and what the tracker does when a kept record has been answered.
  // `serial` / the event's session is the session the message was sent for: an answer changes that
  // session only, never one opened after it. `key` is the key the report was made under.
  void InfoCallback(NetMsg* message, DataHandler* ignored, std::uint64_t serial, const std::string& key);
  void RecordAnswered(const RecordEvent& event);

  // Maps the service's error code to the user's text, halts the session and logs (except for a
  // rejected key, which logs the user out instead). `message` and `snapshot` may be null.
  // `droppedRecords` counts the records that the refusal costs, for the log entry.
  void ErrorCheck(std::string code, NetMsg* message, const SessionState& record, const GameSnapshot* snapshot,
                  int droppedRecords = 0);

  // What a caller sees of the tracking; nothing here changes it.
  // The reason tracking failed, shown after "FAIL: "; an earlier, more telling text stays.
  const WideString& ErrorText() const { return errorText; }
  // The service's name of the current session; empty until its "new_session" has been accepted.
  const std::string& SessionName() const { return session.sessionId; }
  // The current run is no longer tracked after an error or a refusal: its polls send nothing.
  bool Halted() const { return session.halted; }
  // The figures of the approach so far (the station index reached, the extremes since the last stop
  // record, the stop graph), as a stop record sent now would carry them.
  StopFigures FiguresSoFar() const;
  // An "info" report is on its way: no other goes until it has been answered.
  bool InfoOnItsWay() const { return infoInFlight; }
  // The serial of the current session, as its records' events carry it (RecordEvent::session).
  std::uint64_t SessionSerial() const { return sessionSerial; }

 private:
  MessageSink* network;
  DataHandler* app;
  Account* account;
  GameSnapshot previous;  // the snapshot of the last poll that ran to its end
  SessionState session;
  std::int32_t infoCountdown = 0;  // polls left until the next "info"
  std::int32_t infoInterval = 1;   // half the info period in polls
  bool infoInFlight = false;
  WideString errorText;
  // Counts session resets. Each message carries the value of the session it belongs to.
  std::uint64_t sessionSerial = 0;
  // The key the current session's "new_session" was made under: all its messages carry it, also
  // when another key is entered during the run.
  std::string sessionKey;
  // The service refused that key: the session is over, and its train is not refused.
  bool sessionKeyRefused = false;

 public:
  // The kept records of the sessions, from hand-over until their answer.
  OrderedRecords records;

  // Asked, when there is one, whether the first scenario this start finds loaded is the run the
  // program was recording when it stopped, which then goes on instead of a new session. Not owned.
  RunContinuation* continuation = nullptr;

  // Told the serial of a session whose run is no longer driven: it ended, another began, the game
  // closed, or its key was refused. May be told more than once for one session.
  std::function<void(std::uint64_t serial)> onRunOver;

 private:
  void ResetSession();
  void RunOver(std::uint64_t serial);
  // A refused or unreadable reply to a message made under `key`: ErrorCheck for the session the
  // message belongs to; a reply that outlived its session is only logged.
  void RefusedReply(std::string code, NetMsg* message, std::uint64_t serial, const std::string& key,
                    int droppedRecords = 0);
  // A "key_fail" for `refused`, the key the message was made under: drops what was made under it,
  // and logs the user out when that key is the one held. A late reply for a key that has already
  // been replaced leaves the key held now, its records and its login alone.
  void LogOutRefusedKey(const std::string& refused);

  // Hands a kept record of the current session over, made under `key`.
  void SendOrdered(FormFields fields, RecordKind kind, const std::string& key,
                   std::unique_ptr<nlohmann::json> body = nullptr);

  WaitFunction wait;
  // No snapshot of this start has shown the game's menu and no session has been opened yet: a run
  // of an earlier start may still go on.
  bool mayContinueRun = true;
};
