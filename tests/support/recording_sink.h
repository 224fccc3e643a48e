#pragma once
// A message sink that keeps every message handed over, numbering the ordered ones the way the
// network handler does, so a test can look at each message and answer it as the service would.

#include <cstdint>
#include <functional>
#include <vector>

#include "server/message_sink.h"

class RecordingSink : public MessageSink {
 public:
  RecordingSink() = default;
  RecordingSink(const RecordingSink&) = delete;
  RecordingSink& operator=(const RecordingSink&) = delete;
  ~RecordingSink() override {
    for (NetMsg* message : inFlight) delete message;
  }

  bool Send(NetMsg* message, bool ordered) override {
    if (ordered) message->sequence = issued++;
    inFlight.push_back(message);  // owned from here on, even when onSend throws
    if (onSend) onSend(*message);
    return true;
  }

  std::vector<NetMsg*> inFlight;  // handed over and not yet taken back, in order
  std::function<void(NetMsg&)> onSend;  // runs after each hand-over; may throw

 private:
  std::int32_t issued = 0;
};
