#pragma once
// Where a producer hands its messages over: the network handler in the program, a recorder in
// tests. The sink owns each message from Send on.

#include <memory>

#include "transport/net_msg.h"

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Main thread only. `takeNextPlace`: the message takes the next place in the ordered stream, and
  // the ordered messages reach the service in the order of their places; otherwise it keeps the place
  // it has (a retry of an ordered message), or has none (an unordered message, which may overtake
  // the ordered ones).
  virtual bool Send(std::unique_ptr<NetMsg> message, bool takeNextPlace) = 0;
};
