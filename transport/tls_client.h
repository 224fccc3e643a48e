#pragma once
// The program's HTTPS client: cpp-httplib over OpenSSL, set up for the service (TLS 1.2 or newer,
// the system's trusted roots, the host name checked as RFC 6125 says, no redirects, no Nagle, the
// time-outs the service needs).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "transport/https_client.h"

namespace httplib {
class SSLClient;
}
struct ssl_ctx_st;  // OpenSSL's SSL_CTX

class TlsClient : public HttpsClient {
 public:
  // The client for an HTTPS origin ("https://host[:port]"; a URL without a scheme is taken as https).
  // Throws with the reason when it cannot be made: another scheme (the key travels in every message,
  // so the program never talks plain HTTP), something that is no origin, a port out of range,
  // OpenSSL failing.
  // `clock` tells how long the connection has been idle (tests move it on; the steady clock when
  // empty).
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static std::unique_ptr<TlsClient> Create(const std::string& baseUrl, Clock clock = {});
  ~TlsClient() override;

  // A connection idle longer than this is not used again: the next request opens a new one (see
  // tls_client.cpp for the figure).
  static constexpr std::chrono::seconds kIdleLimit{30};

  Response Post(const std::string& path, const std::string& body, const std::string& contentType) override;
  void Stop() override;

  // Its TLS context, as set up.
  ssl_ctx_st* Context() const;

 private:
  TlsClient(std::unique_ptr<httplib::SSLClient> client, std::string address, Clock clock);

  std::unique_ptr<httplib::SSLClient> client;
  std::string address;  // "host:port", for error.log
  Clock clock;
  // When the last exchange ended; none before the first. The sender thread's.
  std::optional<std::chrono::steady_clock::time_point> lastExchangeEnded;
};
