/*
 * Builds a small PKI with the OpenSSL API once per process and runs a cpp-httplib HTTPS server on
 * the loopback with one of its identities. Pki makes the test CA, a second untrusted root and, per
 * server, a fresh key with a leaf of the chosen kind. State owns that identity together with the
 * SSLServer that uses it. Each request is handled on a server thread by State::Answer, which
 * records it under the mutex, wakes WaitForRequests and builds the reply from the test's handler.
 */
#include "tests/support/https_test_server.h"

#include <httplib.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

namespace test_https {
namespace {

// Seconds in a day; Profile's validity bounds are offsets in seconds from the moment of signing.
constexpr long kDay = 24 * 60 * 60;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Each OpenSSL step that fails ends the test setup with an exception naming that step.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what + " failed");
}

Key NewKey() {
  Key key(EVP_EC_gen("P-256"));  // fast to make, also under Wine
  Check(key != nullptr, "EVP_EC_gen");
  return key;
}

// Builds the extension from its config text within `context` and appends it at the end of the
// certificate's list (-1). It then frees this copy, since the certificate keeps its own.
void AddExtension(X509* cert, X509V3_CTX* context, int nid, const char* value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
  Check(extension != nullptr, "X509V3_EXT_conf_nid");
  Check(X509_add_ext(cert, extension, -1) == 1, "X509_add_ext");
  X509_EXTENSION_free(extension);
}

// The defaults make a certificate valid from a day before signing to thirty days after: notBefore
// -86400, notAfter 2592000.
struct Profile {
  std::string commonName;
  const char* subjectAltName = nullptr;  // e.g. "DNS:localhost"; none for a CA
  bool authority = false;
  long notBefore = -kDay;      // seconds from now
  long notAfter = 30 * kDay;   // seconds from now
};

// A certificate for `key`, signed by `issuerKey` under `issuer` (itself when null).
Cert MakeCertificate(const Profile& profile, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
  Cert cert(X509_new());
  Check(cert != nullptr, "X509_new");
  X509* x = cert.get();
  // The version number is zero-based, so 2 marks an X.509 v3 certificate, which the extensions
  // below need.
  Check(X509_set_version(x, 2) == 1, "X509_set_version");
  // A random serial: certificates of earlier runs may sit in the same Wine prefix's store.
  BIGNUM* serial = BN_new();
  Check(serial != nullptr && BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1, "BN_rand");
  Check(BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(x)) != nullptr, "BN_to_ASN1_INTEGER");
  BN_free(serial);
  Check(X509_gmtime_adj(X509_getm_notBefore(x), profile.notBefore) != nullptr, "notBefore");
  Check(X509_gmtime_adj(X509_getm_notAfter(x), profile.notAfter) != nullptr, "notAfter");
  Check(X509_set_pubkey(x, key) == 1, "X509_set_pubkey");
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Test only"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(profile.commonName.c_str()), -1, -1, 0);
  // With no issuer the certificate names and signs itself, which makes a root.
  X509* signer = issuer != nullptr ? issuer : x;
  Check(X509_set_issuer_name(x, X509_get_subject_name(signer)) == 1, "X509_set_issuer_name");

  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The context ties issuer and subject so that the key identifier extensions can be computed.
  // "keyid:always" takes the issuer's subject key identifier, which every certificate here gets
  // from the "hash" line.
  X509V3_set_ctx(&context, signer, x, nullptr, nullptr, 0);
  AddExtension(x, &context, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) AddExtension(x, &context, NID_authority_key_identifier, "keyid:always");
  if (profile.authority) {
    AddExtension(x, &context, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(x, &context, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(x, &context, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(x, &context, NID_key_usage, "critical,digitalSignature");
    AddExtension(x, &context, NID_ext_key_usage, "serverAuth");
  }
  if (profile.subjectAltName != nullptr) AddExtension(x, &context, NID_subject_alt_name, profile.subjectAltName);
  Check(X509_sign(x, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

// The memory BIO keeps ownership of the bytes it reports, so they are copied into the string
// before the BIO is freed.
std::string ToPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  Check(bio != nullptr && PEM_write_bio_X509(bio, cert) == 1, "PEM_write_bio_X509");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

std::string ToDer(X509* cert) {
  unsigned char* data = nullptr;
  // With a null output pointer i2d_X509 allocates the buffer itself, hence OPENSSL_free below.
  const int size = i2d_X509(cert, &data);
  Check(size > 0, "i2d_X509");
  std::string der(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
  OPENSSL_free(data);
  return der;
}

struct ServerIdentity {
  Cert cert;
  Key key;
};

// Everything made once per process.
struct Pki {
  // Members initialise in declaration order, so each key exists before the certificate it signs,
  // and `ca` exists before its PEM and DER encodings. Reordering them would hand null pointers on.
  Key caKey = NewKey();
  Cert ca = MakeCertificate({"Locomil Test CA", nullptr, true, -kDay, 30 * kDay}, caKey.get(), nullptr, nullptr);
  Key otherRootKey = NewKey();
  Cert otherRoot =
      MakeCertificate({"Untrusted Test Root", nullptr, true, -kDay, 30 * kDay}, otherRootKey.get(), nullptr, nullptr);
  std::string caPem = ToPem(ca.get());
  std::string caDer = ToDer(ca.get());

  // Each call makes a new key; only the CA and the untrusted root, with their keys, are shared
  // between servers.
  ServerIdentity Make(ServerCertificate kind) const {
    Key key = NewKey();
    Cert cert;
    switch (kind) {
      case ServerCertificate::Trusted:
        cert = MakeCertificate({"localhost", "DNS:localhost"}, key.get(), ca.get(), caKey.get());
        break;
      case ServerCertificate::UntrustedRoot:
        cert = MakeCertificate({"localhost", "DNS:localhost"}, key.get(), otherRoot.get(), otherRootKey.get());
        break;
      case ServerCertificate::OtherHost:
        cert = MakeCertificate({"other.invalid", "DNS:other.invalid"}, key.get(), ca.get(), caKey.get());
        break;
      case ServerCertificate::Expired:
        cert = MakeCertificate({"localhost", "DNS:localhost", false, -30 * kDay, -kDay}, key.get(), ca.get(),
                               caKey.get());
        break;
      case ServerCertificate::SelfSigned:
        cert = MakeCertificate({"localhost", "DNS:localhost"}, key.get(), nullptr, nullptr);
        break;
      case ServerCertificate::OtherHostLocalhostCommonName:
        cert = MakeCertificate({"localhost", "DNS:other.invalid"}, key.get(), ca.get(), caKey.get());
        break;
      case ServerCertificate::BareWildcard:
        cert = MakeCertificate({"*", "DNS:*"}, key.get(), ca.get(), caKey.get());
        break;
    }
    return {std::move(cert), std::move(key)};
  }
};

const Pki& ThePki() {
  // Built on first use under C++11's thread-safe static initialisation, then kept for the whole
  // process.
  static const Pki pki;
  return pki;
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  // The unsigned char casts keep std::tolower defined for bytes above 127.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoringCase(key, name)) return value;
  }
  return "";
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}

}  // namespace

// Splits the body at '&' and each pair at its first '='; only values are percent-decoded. For
// example "type=a%20b&x=1" gives {type: "a b", x: "1"}.
std::map<std::string, std::string> RecordedRequest::Form() const {
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(start, end - start);
    // Without '=', `equals` is npos, so the loop below starts at 0 and the key is the whole pair:
    // "flag" gives {flag: "flag"}.
    const std::size_t equals = pair.find('=');
    std::string value;
    for (std::size_t i = equals + 1; i < pair.size(); ++i) {
      if (pair[i] == '%' && i + 2 < pair.size()) {
        value.push_back(static_cast<char>(HexDigit(pair[i + 1]) * 16 + HexDigit(pair[i + 2])));
        i += 2;
      } else {
        value.push_back(pair[i]);
      }
    }
    fields[pair.substr(0, equals)] = value;
    // After the last pair `end` is the body size, so `start` passes it and the loop ends.
    start = end + 1;
  }
  return fields;
}

std::string RecordedRequest::Type() const {
  // Only the exact value counts as JSON; a Content-Type with parameters, such as a charset, falls
  // through to the form parse. Parsing without exceptions turns a malformed body into a
  // non-object, which gives "".
  if (Header("Content-Type") == "application/json") {
    const auto json = nlohmann::json::parse(body, nullptr, false);
    return json.is_object() ? json.value("type", "") : "";
  }
  const auto fields = Form();
  const auto type = fields.find("type");
  return type == fields.end() ? "" : type->second;
}

const std::string& TestCaPem() { return ThePki().caPem; }
const std::string& TestCaDer() { return ThePki().caDer; }

struct HttpsTestServer::State {
  // `identity` is declared before `server`, so the certificate and key exist when the server is
  // built from them and outlive it when State is destroyed.
  ServerIdentity identity;
  httplib::SSLServer server;
  int port = 0;
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::vector<RecordedRequest> requests;
  ReplyHandler handler;

  explicit State(ServerIdentity made)
      : identity(std::move(made)), server(identity.cert.get(), identity.key.get()) {}

  // Records the request first, then asks the handler. The handler is copied under the lock and
  // called outside it, so a handler blocked on a Gate leaves SetHandler, Requests and
  // WaitForRequests free to run.
  void Answer(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.path = request.path;
    recorded.body = request.body;
    recorded.remotePort = request.remote_port;
    for (const auto& [name, value] : request.headers) {
      // cpp-httplib adds these connection entries to the header map; they are not what the client
      // sent.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
      recorded.headers.emplace_back(name, value);
    }
    ReplyHandler answer;
    {
      std::lock_guard hold(mutex);
      requests.push_back(recorded);
      answer = handler;
    }
    arrived.notify_all();
    // Without a handler the default TestReply answers: status 200 with the standard JSON body.
    const TestReply reply = answer ? answer(recorded) : TestReply{};
    // The wait holds this request's server thread before any byte of the reply is written.
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    if (reply.cut) {
      // A provider that gives nothing ends the connection after the status line and headers: the
      // client reads no reply.
      response.set_chunked_content_provider(reply.contentType, [](std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    response.set_content(reply.body, reply.contentType.c_str());
  }
};

HttpsTestServer::HttpsTestServer(ServerCertificate certificate, ServerTls tls, int port)
    : state(std::make_unique<State>(ThePki().Make(certificate))) {
  httplib::SSLServer& server = state->server;
  if (!server.is_valid()) throw std::runtime_error("test HTTPS server: no TLS context");
  if (tls == ServerTls::LegacyOnly) {
    SSL_CTX* context = server.ssl_context();
    // OpenSSL 3 refuses TLS 1.0 and 1.1 above security level 0 (and Debian's configuration sets
    // TLS 1.2 as the floor); set both on this context so that the server really offers them.
    SSL_CTX_set_security_level(context, 0);
    SSL_CTX_set_min_proto_version(context, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_1_VERSION);
  }
  // Idle kept-alive connections end soon, so that stopping never waits long for one.
  server.set_keep_alive_timeout(2);
  // Answers go out at once rather than waiting on the client's delayed acknowledgement.
  server.set_tcp_nodelay(true);
  // The handler captures `this` and reaches State through the unique_ptr, whose target stays put
  // for the server's life.
  auto answer = [this](const httplib::Request& request, httplib::Response& response) {
    state->Answer(request, response);
  };
  server.Post(".*", answer);
  server.Get(".*", answer);
  server.Put(".*", answer);
  server.Delete(".*", answer);
  if (port == 0) {
    state->port = server.bind_to_any_port("127.0.0.1");
  } else {
    // cpp-httplib's default SO_REUSEPORT would let a second server share a fixed port, the kernel
    // then splitting the connections between them: a fixed port must be this server's alone.
    server.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
    });
    if (server.bind_to_port("127.0.0.1", port)) state->port = port;
  }
  if (state->port <= 0) {
    throw std::runtime_error("test HTTPS server: cannot bind to 127.0.0.1" +
                             (port == 0 ? std::string() : ":" + std::to_string(port)));
  }
  // listen_after_bind runs the accept loop on the already bound socket until Stop calls
  // server.stop().
  state->thread = std::thread([this] { state->server.listen_after_bind(); });
  // The socket already listens; wait for the accept loop so that Stop() always finds it running.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server.is_running()) {
    if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("test HTTPS server did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

HttpsTestServer::~HttpsTestServer() { Stop(); }

void HttpsTestServer::Stop() {
  // A thread already joined is not joinable, so a second Stop, such as the one from the
  // destructor, returns here.
  if (!state->thread.joinable()) return;
  state->server.stop();
  state->thread.join();
}

int HttpsTestServer::Port() const { return state->port; }

// localhost, not the bound address, since the server certificates name DNS:localhost.
std::string HttpsTestServer::BaseUrl() const { return "https://localhost:" + std::to_string(state->port); }

void HttpsTestServer::SetHandler(ReplyHandler handler) {
  std::lock_guard hold(state->mutex);
  state->handler = std::move(handler);
}

std::vector<RecordedRequest> HttpsTestServer::Requests() const {
  std::lock_guard hold(state->mutex);
  return state->requests;
}

std::size_t HttpsTestServer::RequestCount() const {
  std::lock_guard hold(state->mutex);
  return state->requests.size();
}

bool HttpsTestServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock hold(state->mutex);
  // The predicate also covers requests that arrived before the call, so a count already reached
  // returns true at once.
  return state->arrived.wait_for(hold, timeout, [&] { return state->requests.size() >= count; });
}

}  // namespace test_https
