#include "tests/support/tcp_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A listening socket on 127.0.0.1:port, or -1 with the reason in `error`. SO_REUSEADDR only (not
// SO_REUSEPORT): the port can be listened on again at once after Refuse, and by nobody else meanwhile.
int Listen(int port, std::string& error) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  const int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  const sockaddr_in address = Loopback(port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0) {
    error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

int BoundPort(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// Closes with a reset rather than a FIN, as a host that no longer knows the connection answers.
void Reset(int fd) {
  const linger abort{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(fd);
}

}  // namespace

struct TcpRelay::Loop {
  struct Pair {
    int client = -1;
    int target = -1;
    bool held = false;  // passes nothing, closed only when the relay ends
  };

  int targetPort = 0;
  int port = 0;
  int listener = -1;
  int wake[2] = {-1, -1};
  std::vector<Pair> pairs;
  std::mutex mutex;  // guards the requests below
  std::condition_variable applied;
  bool stop = false;
  bool holdOpen = false;
  std::uint64_t asked = 0, done = 0;  // requests made, and applied by the loop

  // Asks the loop to apply what the caller has just set, and waits until it has.
  void Apply() {
    std::unique_lock hold(mutex);
    const std::uint64_t mine = ++asked;
    Wake();
    applied.wait(hold, [&] { return done >= mine || stop; });
  }

  void Wake() {
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = write(wake[1], &byte, 1);
  }

  void Accept(Mode mode, std::atomic<std::size_t>& accepted) {
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    ++accepted;
    Pair pair;
    pair.client = client;
    if (mode == Mode::BlackHole) {
      pair.held = true;
      pairs.push_back(pair);
      return;
    }
    pair.target = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(targetPort);
    if (pair.target < 0 || connect(pair.target, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      if (pair.target >= 0) close(pair.target);
      Reset(client);  // nothing behind the relay: the client is refused as it would be directly
      return;
    }
    const int yes = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    setsockopt(pair.target, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    pairs.push_back(pair);
  }

  // Passes what `from` has to `to`; false when the connection is over (end, error).
  static bool Pass(int from, int to) {
    char buffer[16384];
    const ssize_t got = recv(from, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    for (ssize_t sent = 0; sent < got;) {
      const ssize_t now = send(to, buffer + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
      if (now <= 0) return false;
      sent += now;
    }
    return true;
  }

  void CloseAll() {
    for (Pair& pair : pairs) {
      if (pair.client >= 0) close(pair.client);
      if (pair.target >= 0) close(pair.target);
    }
    pairs.clear();
  }

  void Run(const std::atomic<Mode>& mode, std::atomic<std::size_t>& accepted, std::atomic<std::size_t>& forwarding) {
    for (;;) {
      std::uint64_t answering;
      {
        std::lock_guard hold(mutex);
        if (stop) break;
        if (holdOpen) {
          for (Pair& pair : pairs) pair.held = true;
          holdOpen = false;
        }
        answering = asked;
      }
      const Mode now = mode.load();
      if (now == Mode::Refuse) {
        if (listener >= 0) {
          close(listener);
          listener = -1;
        }
        for (Pair& pair : pairs) {
          Reset(pair.client);
          if (pair.target >= 0) close(pair.target);
        }
        pairs.clear();
      } else if (listener < 0) {
        std::string error;
        listener = Listen(port, error);  // may fail for a moment; tried again at the next turn
      }

      // Counted before the request is told done: a caller that reads it once Apply returns sees
      // the change it asked for.
      forwarding = static_cast<std::size_t>(std::count_if(pairs.begin(), pairs.end(), [](const Pair& pair) { return !pair.held; }));
      {
        std::lock_guard hold(mutex);
        done = answering;
      }
      applied.notify_all();

      std::vector<pollfd> watched{{wake[0], POLLIN, 0}};
      if (listener >= 0) watched.push_back({listener, POLLIN, 0});
      const std::size_t firstPair = watched.size();
      for (const Pair& pair : pairs) {
        // A held pair is not read: its bytes wait unread and its ends never learn of a close.
        watched.push_back({pair.held ? -1 : pair.client, POLLIN, 0});
        watched.push_back({pair.held ? -1 : pair.target, POLLIN, 0});
      }
      if (poll(watched.data(), watched.size(), listener >= 0 ? 1000 : 50) < 0 && errno != EINTR) break;
      if (watched[0].revents & POLLIN) {
        char drain[64];
        [[maybe_unused]] const ssize_t got = read(wake[0], drain, sizeof drain);
      }
      if (listener >= 0 && watched[1].revents & POLLIN) Accept(mode.load(), accepted);
      for (std::size_t i = 0; i < (watched.size() - firstPair) / 2 && i < pairs.size(); ++i) {
        Pair& pair = pairs[i];
        const short fromClient = watched[firstPair + 2 * i].revents;
        const short fromTarget = watched[firstPair + 2 * i + 1].revents;
        bool over = false;
        if (fromClient & (POLLIN | POLLHUP | POLLERR)) over = !Pass(pair.client, pair.target);
        if (!over && fromTarget & (POLLIN | POLLHUP | POLLERR)) over = !Pass(pair.target, pair.client);
        if (over) {
          close(pair.client);
          close(pair.target);
          pair.client = pair.target = -1;
        }
      }
      std::erase_if(pairs, [](const Pair& pair) { return pair.client < 0; });
    }
    if (listener >= 0) close(listener);
    CloseAll();
  }
};

TcpRelay::TcpRelay(int targetPort, int listenPort) : loop(std::make_unique<Loop>()) {
  std::string error;
  loop->targetPort = targetPort;
  loop->listener = Listen(listenPort, error);
  if (loop->listener < 0) throw std::runtime_error("relay: " + error);
  if (pipe2(loop->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(loop->listener);
    throw std::runtime_error(std::string("relay: pipe: ") + std::strerror(errno));
  }
  port = loop->port = BoundPort(loop->listener);
  thread = std::thread([this] { loop->Run(mode, accepted, forwarding); });
}

TcpRelay::~TcpRelay() {
  {
    std::lock_guard hold(loop->mutex);
    loop->stop = true;
  }
  loop->applied.notify_all();
  loop->Wake();
  thread.join();
  close(loop->wake[0]);
  close(loop->wake[1]);
}

void TcpRelay::SetMode(Mode next) {
  mode = next;
  loop->Apply();
}

void TcpRelay::HoldOpenConnections() {
  {
    std::lock_guard hold(loop->mutex);
    loop->holdOpen = true;
  }
  loop->Apply();
}

}  // namespace test_support
