#include "transport/tls_client.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace {
// OpenSSL registers a clean-up at exit unless told otherwise, and the first initialisation decides.
// At exit that clean-up would free what the sender thread, still in an exchange, is using (the
// thread ends only with the process), so it must never run. This comes before <httplib.h>, whose
// header initialises OpenSSL from a static object of this file; nothing else in the program
// initialises it earlier. Nor does it read a configuration file: the program runs elevated, and a
// file named by OPENSSL_CONF in the user's environment could load a module (a DLL) of anyone's.
const bool kOpenSslInitialised =
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_LOAD_SSL_STRINGS |
                         OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                     nullptr) == 1;
}  // namespace

#include <httplib.h>

#include <regex>
#include <stdexcept>

#include "platform/root_certificates.h"
#include "platform/tcp_keepalive.h"

namespace {

// The client's time-outs, set explicitly: cpp-httplib 0.11.4's own read time-out is 5 s, and a
// reply that takes longer than that is still a reply.
constexpr time_t kConnectionTimeoutSeconds = 300;
constexpr time_t kReadTimeoutSeconds = 300;
constexpr time_t kWriteTimeoutSeconds = 5;

// A kept-alive connection can die without a word: a home router or a carrier's gateway forgets an
// idle connection (no FIN, no RST reaches us), a laptop sleeps, a firewall starts dropping packets.
// A request written into such a connection waits for the read time-out above, 300 s, and every
// ordered record waits behind it. So a connection idle longer than TlsClient::kIdleLimit (30 s) is
// never used again. Why 30 s: gateways that forget idle connections after as little as 30-60 s are
// common (mobile carriers' NAT, small routers; RFC 5382's two hours is widely ignored), and servers
// close idle kept-alive connections after 5-75 s anyway (5 s is Apache's and cpp-httplib's default,
// 60 s a common load balancer's), so a connection idle that long is seldom still usable. While a
// run is tracked the program exchanges an "info" report every 0.8 s, so the limit never bites
// then; after a pause it costs one new connection, a TLS handshake (measured on the loopback of a
// busy 2-core machine: 0.03-0.17 s, where a kept-alive request took under 0.05 s).
//
// TCP keep-alive, from 10 s of idleness, a probe every 5 s: it keeps a router's state for the
// connection fresh in the idle gaps within a run, and tells a connection dead while it idles.
constexpr std::chrono::seconds kKeepAliveIdle{10};
constexpr std::chrono::seconds kKeepAliveInterval{5};

// cpp-httplib's error as a user can act on it, with its own name for reference.
std::string DescribeError(httplib::Error error, const httplib::SSLClient& client, const std::string& address,
                          const std::string& tlsReason) {
  std::string words;
  switch (error) {
    case httplib::Error::Connection:
      words = "cannot connect to " + address;
      break;
    case httplib::Error::ConnectionTimeout:
      words = "the connection to " + address + " timed out";
      break;
    case httplib::Error::Read:
      words = "the connection ended before a reply came";
      break;
    case httplib::Error::Write:
      words = "the request could not be written to the connection";
      break;
    case httplib::Error::SSLConnection:
      words = "the TLS handshake failed" + (tlsReason.empty() ? "" : ": " + tlsReason);
      break;
    case httplib::Error::SSLLoadingCerts:
      words = "the trusted root certificates could not be loaded";
      break;
    case httplib::Error::SSLServerVerification: {
      const long result = client.get_openssl_verify_result();
      words = "the service's certificate was refused: " +
              std::string(result != X509_V_OK ? X509_verify_cert_error_string(result) : "it does not name the host");
      break;
    }
    default:
      words = "the request failed";
      break;
  }
  return words + " (" + httplib::to_string(error) + ")";
}

}  // namespace

std::unique_ptr<TlsClient> TlsClient::Create(const std::string& baseUrl, Clock clock) {
  static const std::regex origin(R"((?:([a-z]+)://)?(?:\[([\d:]+)\]|([^:/?#]+))(?::(\d+))?)");
  std::smatch parts;
  if (!std::regex_match(baseUrl, parts, origin)) {
    throw std::invalid_argument("'" + baseUrl + "' is not an HTTPS origin.");
  }
  const std::string scheme = parts[1].str();
  if (!scheme.empty() && scheme != "https") throw std::invalid_argument("'" + scheme + "' scheme is not supported.");
  const std::string host = parts[2].matched ? parts[2].str() : parts[3].str();
  int port = 443;
  if (parts[4].matched) {
    const std::string digits = parts[4].str();
    if (digits.size() > 5 || std::stoi(digits) < 1 || std::stoi(digits) > 65535) {
      throw std::invalid_argument("'" + digits + "' is not a port.");
    }
    port = std::stoi(digits);
  }

  if (!kOpenSslInitialised) throw std::runtime_error("OPENSSL_init_ssl failed");
  std::string address = host + ":" + std::to_string(port);
  auto client = std::make_unique<httplib::SSLClient>(host, port);
  SSL_CTX* context = client->ssl_context();
  if (context == nullptr) throw std::runtime_error("SSL_CTX_new failed");
  // OpenSSL checks the host name during the handshake, as RFC 6125 says: a DNS name in the
  // subjectAltName must match (the common name counts only when there is none), a wildcard only as
  // the whole left-most label and never a bare "*". cpp-httplib's own later check is looser.
  X509_VERIFY_PARAM* verify = SSL_CTX_get0_param(context);
  X509_VERIFY_PARAM_set_hostflags(verify, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (X509_VERIFY_PARAM_set1_ip_asc(verify, host.c_str()) != 1 &&
      X509_VERIFY_PARAM_set1_host(verify, host.c_str(), host.size()) != 1) {
    throw std::runtime_error("X509_VERIFY_PARAM_set1_host failed");
  }
  // cpp-httplib 0.11.4 sets no lower bound, and OpenSSL's own default would still allow TLS 1.0.
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) {
    throw std::runtime_error("SSL_CTX_set_min_proto_version failed");
  }
  // The trusted roots, loaded once: Windows' "ROOT" store, or OpenSSL's default locations when it
  // gives nothing (and always off Windows). cpp-httplib enumerates "ROOT" again at its first
  // handshake; X509_STORE ignores the certificates it already holds.
  if (platform::AddSystemRootCertificates(SSL_CTX_get_cert_store(context)) == 0) {
    SSL_CTX_set_default_verify_paths(context);
  }
  client->enable_server_certificate_verification(true);  // the chain and the host name
  client->set_keep_alive(true);
  // A followed redirect would carry the key to wherever the reply points.
  client->set_follow_location(false);
  client->set_compress(false);
  // Without it each kept-alive exchange waits for Nagle's algorithm and the peer's delayed
  // acknowledgement (about 40 ms); the bytes on the wire are the same.
  client->set_tcp_nodelay(true);
  client->set_socket_options([](socket_t socket) {
    platform::EnableTcpKeepAlive(static_cast<std::uintptr_t>(socket), kKeepAliveIdle, kKeepAliveInterval);
  });
  client->set_connection_timeout(kConnectionTimeoutSeconds, 0);
  client->set_read_timeout(kReadTimeoutSeconds, 0);
  client->set_write_timeout(kWriteTimeoutSeconds, 0);
  if (!clock) clock = [] { return std::chrono::steady_clock::now(); };
  return std::unique_ptr<TlsClient>(new TlsClient(std::move(client), std::move(address), std::move(clock)));
}

TlsClient::TlsClient(std::unique_ptr<httplib::SSLClient> client, std::string address, Clock clock)
    : client(std::move(client)), address(std::move(address)), clock(std::move(clock)) {}

TlsClient::~TlsClient() = default;

HttpsClient::Response TlsClient::Post(const std::string& path, const std::string& body,
                                      const std::string& contentType) {
  Response response;
  // Closes the connection kept from the last exchange when it has idled too long (see
  // kIdleLimit above); cpp-httplib then connects anew. With no connection open this does nothing.
  if (lastExchangeEnded && clock() - *lastExchangeEnded > kIdleLimit) client->stop();
  ERR_clear_error();
  httplib::Result result = client->Post(path, body, contentType);
  lastExchangeEnded = clock();
  if (!result) {
    const unsigned long tlsError = ERR_peek_last_error();
    const char* tlsReason = tlsError != 0 ? ERR_reason_error_string(tlsError) : nullptr;
    response.failure = DescribeError(result.error(), *client, address, tlsReason ? tlsReason : "");
    return response;
  }
  response.received = true;
  response.status = result->status;
  response.body = std::move(result->body);
  return response;
}

void TlsClient::Stop() { client->stop(); }

ssl_ctx_st* TlsClient::Context() const { return client->ssl_context(); }
