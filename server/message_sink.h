#pragma once
// Where a producer hands its messages over: the network handler in the program, a recorder in
// tests. The sink owns each message from Send on.

#include "server/net_msg.h"

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Main thread only. Ordered messages reach the service in the order they were handed over; an
  // unordered one may overtake them.
  virtual bool Send(NetMsg* message, bool ordered) = 0;
};
