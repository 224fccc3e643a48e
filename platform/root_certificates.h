#pragma once
// The platform's trusted root certificates for the HTTPS client's TLS context.

#include <openssl/types.h>

namespace platform {

// Adds the certificates of the Windows system store "ROOT" to `store` and returns how many were
// added: 0 when the store cannot be opened or is empty, and always 0 off Windows, where the caller
// uses OpenSSL's default locations instead.
int AddSystemRootCertificates(X509_STORE* store);

}  // namespace platform
