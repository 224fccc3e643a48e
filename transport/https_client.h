#pragma once
// The one exchange the network handler needs of HTTPS: a POST to a path of the service's origin, on
// a connection kept alive between requests. The program's client is TlsClient (transport/tls_client.h);
// tests give the handler fakes that answer as they are told.

#include <string>

class HttpsClient {
 public:
  // What came back: a response with its status and body, or none and why (in words for error.log,
  // never the key nor a body).
  struct Response {
    bool received = false;
    int status = 0;
    std::string body;
    std::string failure;
  };

  virtual ~HttpsClient() = default;
  // The sender thread's, one call at a time.
  virtual Response Post(const std::string& path, const std::string& body, const std::string& contentType) = 0;
  // Any thread: cuts the connection of an exchange under way, which then ends without a response.
  virtual void Stop() = 0;
};
