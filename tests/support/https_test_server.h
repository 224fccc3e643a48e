#pragma once
// A real HTTPS server on the loopback for tests of the network code: a cpp-httplib SSLServer on
// 127.0.0.1 and a free port, reached by clients as https://localhost:PORT, started on its own thread
// and waited for. It records every request (method, path, headers, raw body) and answers through a
// handler the test sets.
//
// Certificates are made at test time with the OpenSSL API, once per test process: a test CA; a
// server certificate for DNS:localhost signed by it; and certificates a client must refuse (signed
// by another, untrusted root; for another host name; expired; self-signed; naming localhost only in
// the common name beside another host's subjectAltName; a bare "*"). A server can also be made to
// offer only TLS 1.0 and 1.1.
//
// Trust: call TrustTestCa() before the client under test loads its roots (before
// NetworkHandler::Init). Natively it writes the CA to a PEM file and points SSL_CERT_FILE at it, which
// OpenSSL's default locations honour (child processes inherit it). Under Wine it adds the CA to the
// prefix's "ROOT" system store, the way a Windows user trusts a CA, so every program of the prefix
// trusts it; that cannot be undone, so a test run uses a fresh prefix. Nothing in the program is
// switched for tests. Use `localhost`, not 127.0.0.1: a certificate's IP address never matches in
// the mingw build of cpp-httplib.
//
// Typical use:
//   HttpsTestServer server;                                    // trusted certificate, TLS 1.2+
//   server.SetHandler([](const RecordedRequest&) { return TestReply{200, R"({"status":"ok"})"}; });
//   NetworkHandler handler(&app, server.BaseUrl());            // after TrustTestCa()
//   ... server.WaitForRequests(1, 10s); server.Requests()[0].body ...
// Destroy the client before the server: the server's destructor waits for open connections.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace test_https {

enum class ServerCertificate {
  Trusted,        // DNS:localhost, signed by the test CA
  UntrustedRoot,  // DNS:localhost, signed by a root nobody trusts
  OtherHost,      // DNS:other.invalid (also its common name), signed by the test CA
  Expired,        // DNS:localhost, signed by the test CA, expired yesterday
  SelfSigned,     // DNS:localhost, signed by its own key
  // Mis-issued by the trusted test CA: names localhost only where a client must not look.
  OtherHostLocalhostCommonName,  // DNS:other.invalid, common name localhost
  BareWildcard,                  // DNS:* (common name "*")
};

enum class ServerTls {
  Modern,      // what OpenSSL offers by default (TLS 1.2 and 1.3)
  LegacyOnly,  // TLS 1.0 and 1.1 only (security level 0, so OpenSSL 3 allows them)
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string path;
  HeaderList headers;  // as the client sent them, without the server's own REMOTE_*/LOCAL_* entries
  std::string body;    // the raw bytes
  int remotePort = 0;  // the client's port: the same for requests over one kept-alive connection

  // The value of the first header of that name (case-insensitive), "" when absent.
  std::string Header(const std::string& name) const;
  // The fields of a form body (application/x-www-form-urlencoded), percent-decoded.
  std::map<std::string, std::string> Form() const;
  // The message's "type": the member of a JSON body, else the form field; "" without one.
  std::string Type() const;
};

struct TestReply {
  TestReply() = default;
  TestReply(int status, std::string body, std::string contentType = "application/json")
      : status(status), body(std::move(body)), contentType(std::move(contentType)) {}

  int status = 200;
  std::string body = R"({"status":"ok","msg":""})";
  std::string contentType = "application/json";
  std::chrono::milliseconds delay{0};  // before the reply goes out
  bool cut = false;                    // the connection is cut where the body should go
  HeaderList headers;                  // extra headers, e.g. Location
};

// Runs on a server thread for every request, after it has been recorded. It may block (see Gate).
using ReplyHandler = std::function<TestReply(const RecordedRequest&)>;

class HttpsTestServer {
 public:
  // `port` 0 takes a free port; a given port is for a client built for a fixed origin (the local
  // service). Throws when the port cannot be bound.
  explicit HttpsTestServer(ServerCertificate certificate = ServerCertificate::Trusted,
                           ServerTls tls = ServerTls::Modern, int port = 0);
  ~HttpsTestServer();  // Stop()
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  int Port() const;
  std::string BaseUrl() const;  // "https://localhost:PORT"

  // Replaces the handler; without one every request gets the default TestReply.
  void SetHandler(ReplyHandler handler);

  std::vector<RecordedRequest> Requests() const;
  std::size_t RequestCount() const;
  // Waits until at least `count` requests have arrived; false on time-out.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

  // Closes the listening socket and waits for the server thread; afterwards the port refuses
  // connections. Called by the destructor; calling it twice is harmless.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state;
};

// The test CA's certificate, PEM and DER.
const std::string& TestCaPem();
const std::string& TestCaDer();

// Makes the client side trust the test CA (see the top of this file). Idempotent; false with a
// reason on stderr when it could not be done.
bool TrustTestCa();

// A one-way latch for handlers that must hold a reply until the test lets it go.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard hold(mutex);
      open = true;
    }
    opened.notify_all();
  }
  bool IsOpen() const {
    std::lock_guard hold(mutex);
    return open;
  }
  // False when the gate stayed closed for `timeout`.
  bool Wait(std::chrono::milliseconds timeout) const {
    std::unique_lock hold(mutex);
    return opened.wait_for(hold, timeout, [this] { return open; });
  }

 private:
  mutable std::mutex mutex;
  mutable std::condition_variable opened;
  bool open = false;
};

}  // namespace test_https
