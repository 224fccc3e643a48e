// What the tracker does with the service's replies. Each callback runs on the main thread inside
// Pump, with the message's lock held; clearing `done` asks the network handler for another attempt.
//
// Every message is bound to the session it was sent for (`serial`). A reply may arrive after that
// session has been replaced (a late "ok" to an earlier "new_session", a late error to a stop record
// of a session that has ended); it then completes its message but changes nothing of the session
// that is current now.

#include <algorithm>
#include <exception>

#include "core/data_handler.h"
#include "core/log.h"
#include "server/network_handler.h"
#include "tracking/game_handler.h"

namespace {

bool HasUsableReply(const NetMsg* message) { return message->replied && message->reply != nullptr; }

// "msg" as a string; throws when the reply is not an object, lacks it or holds another type.
std::string ReplyMsg(const NetMsg* message) { return message->reply->at("msg").get<std::string>(); }

}  // namespace

void GameHandler::RefusedReply(std::string code, NetMsg* message, std::uint64_t serial) {
  if (serial == sessionSerial) {
    ErrorCheck(std::move(code), message, session, nullptr);
    return;
  }
  if (code == "key_fail") {
    // The key belongs to the account, not to the session: it is refused for every session.
    app->logged_in = false;
    app->key.Clear();
    return;
  }
  WriteLog(LogError, (code.empty() ? std::string("ErrorCheck unknown") : code) + ": reply to an ended session",
           DumpRec, message);
}

void GameHandler::NewSessionCallback(NetMsg* message, DataHandler*, std::uint64_t serial) {
  try {
    if (!HasUsableReply(message)) {
      message->done = false;
      return;
    }
    std::string code;
    try {
      if (IsStatusOk(*message->reply)) {
        std::string id = ReplyMsg(message);
        if (serial == sessionSerial) session.sessionId = std::move(id);
        return;
      }
      code = ReplyMsg(message);
    } catch (const std::exception&) {
      code.clear();
    }
    RefusedReply(std::move(code), message, serial);
  } catch (...) {
    // Nothing leaves a callback; the message completes.
  }
}

void GameHandler::EndCallback(NetMsg* message, DataHandler*, std::uint64_t serial) {
  try {
    if (!HasUsableReply(message)) {
      message->done = false;
      return;
    }
    std::string code;
    try {
      if (IsStatusOk(*message->reply)) return;
      code = ReplyMsg(message);
    } catch (const std::exception&) {
      code.clear();
    }
    RefusedReply(std::move(code), message, serial);
  } catch (...) {
  }
}

void GameHandler::TeishaCallback(NetMsg* message, DataHandler*, std::uint64_t serial) {
  try {
    if (!HasUsableReply(message)) {
      message->done = false;
      return;
    }
    std::string code;
    try {
      // The service sends "msg" with every stop reply; one without it is a failure even if "ok".
      code = ReplyMsg(message);
      if (IsStatusOk(*message->reply)) return;
    } catch (const std::exception&) {
      code.clear();
    }
    RefusedReply(std::move(code), message, serial);
  } catch (...) {
  }
}

void GameHandler::InfoCallback(NetMsg* message, DataHandler*, std::uint64_t serial) {
  try {
    infoInFlight = false;
    // A lost report is not sent again: the next one carries newer figures.
    if (!HasUsableReply(message)) return;
    std::string code;
    try {
      code = ReplyMsg(message);
      if (IsStatusOk(*message->reply)) {
        // Accepted reports bring the period back down to two polls, refused ones stretch it.
        infoInterval = std::max(infoInterval - 1, 1);
        return;
      }
    } catch (const std::exception&) {
      code.clear();
    }
    ++infoInterval;
    RefusedReply(std::move(code), message, serial);
  } catch (...) {
  }
}
