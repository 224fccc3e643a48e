#pragma once
// A TCP relay on the loopback, put in front of a local server (the loopback HTTPS test server, the
// local service) to play what the network between a player and the service does: pass the bytes on,
// refuse connections as a service that is down, or stop passing bytes on without closing anything, as
// a router that dropped a connection's state, a sleeping laptop or a firewall that drops packets.
// It sees only bytes (TLS stays end to end), on one thread of its own. POSIX sockets: native tests.
//
//   TcpRelay relay(server.Port());                    // clients connect to relay.Port()
//   relay.HoldOpenConnections();                      // those connections go silent for good
//   relay.SetMode(TcpRelay::Mode::BlackHole);         // ... and every one made from now on

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

namespace test_support {

class TcpRelay {
 public:
  enum class Mode {
    Forward,    // bytes pass both ways; a close on one side closes the other
    Refuse,     // nothing listens: connections are refused, and the open ones are reset
    BlackHole,  // connections are accepted and, like the open ones, passed nothing, closed never
  };

  // Listens on 127.0.0.1:`listenPort` (0: a free port, which Port() then tells) and passes
  // connections on to 127.0.0.1:`targetPort`. Throws with the reason when it cannot listen.
  explicit TcpRelay(int targetPort, int listenPort = 0);
  ~TcpRelay();  // closes everything it holds
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int Port() const { return port; }

  // Any thread; both return once the relay acts on them. Leaving BlackHole does not revive the connections it held: they stay silent until
  // the relay ends, as the connections a dropped route lost (a client must give up on them itself).
  void SetMode(Mode mode);
  Mode CurrentMode() const { return mode.load(); }
  // Every connection open now passes nothing more and is never closed; later ones are passed on.
  void HoldOpenConnections();
  // Connections accepted so far, and how many of them are passed on now.
  std::size_t Accepted() const { return accepted.load(); }
  std::size_t Forwarding() const { return forwarding.load(); }

 private:
  struct Loop;
  int port = 0;
  std::atomic<Mode> mode{Mode::Forward};
  std::atomic<std::size_t> accepted{0};
  std::atomic<std::size_t> forwarding{0};
  std::unique_ptr<Loop> loop;
  std::thread thread;
};

}  // namespace test_support
