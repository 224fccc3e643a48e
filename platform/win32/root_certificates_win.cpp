#include <windows.h>
#include <wincrypt.h>

#include <openssl/x509.h>

#include "platform/root_certificates.h"

namespace platform {

int AddSystemRootCertificates(X509_STORE* store) {
  HCERTSTORE system = CertOpenSystemStoreW(0, L"ROOT");
  if (system == nullptr) return 0;
  int added = 0;
  // CertEnumCertificatesInStore frees the previous context on each call and returns null at the
  // end, so nothing is left to free after the loop.
  PCCERT_CONTEXT context = nullptr;
  while ((context = CertEnumCertificatesInStore(system, context)) != nullptr) {
    const unsigned char* der = context->pbCertEncoded;
    X509* certificate = d2i_X509(nullptr, &der, static_cast<long>(context->cbCertEncoded));
    if (certificate == nullptr) continue;  // a certificate OpenSSL cannot read is simply not trusted
    if (X509_STORE_add_cert(store, certificate) == 1) ++added;
    X509_free(certificate);
  }
  CertCloseStore(system, 0);
  return added;
}

}  // namespace platform
