#include "platform/root_certificates.h"

namespace platform {

// There is no system store to copy here: OpenSSL's default locations are the platform's roots.
int AddSystemRootCertificates(X509_STORE*) { return 0; }

}  // namespace platform
