// A kept-alive connection that died without a word (a router forgot it, a laptop slept): the next
// record must not be written into it and wait out the 300 s read time-out. Played with a relay in
// front of the loopback HTTPS server that stops passing an idle connection on without closing it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/data_handler.h"
#include "transport/network_handler.h"
#include "transport/tls_client.h"
#include "tests/support/https_test_server.h"
#include "tests/support/tcp_relay.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using test_https::HttpsTestServer;
using test_support::TcpRelay;

// Far below the read time-out (300 s) that a reused dead connection waits for, far above a new
// connection's exchange on the loopback.
constexpr auto kFewSeconds = 10s;

class IdleConnection : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(test_https::TrustTestCa()); }

  void SetUp() override {
    NetworkHandler::Seams seams;
    seams.makeClient = [this](const std::string& baseUrl) {
      return std::unique_ptr<HttpsClient>(TlsClient::Create(baseUrl, [this] { return now.load(); }));
    };
    seams.retryDelay = [](std::chrono::milliseconds) { return 0ms; };
    handler = std::make_unique<NetworkHandler>(&app, "https://localhost:" + std::to_string(relay.Port()), seams);
    handler->Init();
  }

  // Sends one message and pumps until its callback ran or `patience` passed; true when it was
  // answered.
  bool Exchange(const std::string& name, std::chrono::milliseconds patience) {
    bool replied = false, completed = false;
    handler->Send(std::make_unique<NetMsg>(FormFields{{"type", name}},
                                           [&](NetMsg* message, DataHandler*) {
                                             completed = true;
                                             replied = message->replied;
                                           }),
                  true);
    for (const auto giveUp = std::chrono::steady_clock::now() + patience;
         !completed && std::chrono::steady_clock::now() < giveUp;) {
      handler->WaitForAttemptEnd(std::chrono::steady_clock::now() + 50ms);
      handler->Pump();
    }
    return replied;
  }

  ScopedWorkingFolder folder;
  DataHandler app;
  HttpsTestServer server;  // outlives the relay and the handler
  TcpRelay relay{server.Port()};
  std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::now()};
  std::unique_ptr<NetworkHandler> handler;
};

// Idle up to the limit, the connection is used again; past it, a connection that went silent is left
// alone and the record goes out at once on a new one.
TEST_F(IdleConnection, AConnectionIdleLongerThanTheLimitIsNotUsedAgainSoADeadOneHoldsNothing) {
  ASSERT_TRUE(Exchange("first", kFewSeconds));
  now = now.load() + TlsClient::kIdleLimit - 1s;
  ASSERT_TRUE(Exchange("within-the-limit", kFewSeconds));
  ASSERT_EQ(relay.Accepted(), 1u) << "a connection idle for less than the limit is used again";

  relay.HoldOpenConnections();  // the route forgets it: no byte passes, nothing closes
  ASSERT_EQ(relay.Forwarding(), 0u);
  now = now.load() + TlsClient::kIdleLimit + 1s;
  EXPECT_TRUE(Exchange("after-the-pause", kFewSeconds))
      << "the record waited on the dead connection for more than " << kFewSeconds.count() << " s";
  EXPECT_EQ(relay.Accepted(), 2u);
  ASSERT_TRUE(server.WaitForRequests(3, 1s));
  const auto requests = server.Requests();
  EXPECT_EQ(requests[2].body, "type=after-the-pause");
  EXPECT_EQ(requests[1].remotePort, requests[0].remotePort);
  EXPECT_NE(requests[2].remotePort, requests[0].remotePort);
}

}  // namespace
