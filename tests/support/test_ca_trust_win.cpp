#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <mutex>

#include "tests/support/https_test_server.h"

namespace test_https {

// The program trusts what the system store "ROOT" holds; put the test CA there, as a Windows user
// trusts a CA. The machine's store is the prefix's: every program of the prefix trusts it from now on.
bool TrustTestCa() {
  static bool trusted = false;
  static std::once_flag once;
  std::call_once(once, [] {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
    if (store == nullptr) {
      std::fprintf(stderr, "TrustTestCa: CertOpenStore: error %lu\n", GetLastError());
      return;
    }
    const std::string& der = TestCaDer();
    trusted = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                               reinterpret_cast<const BYTE*>(der.data()),
                                               static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                               nullptr) != FALSE;
    if (!trusted) std::fprintf(stderr, "TrustTestCa: CertAddEncodedCertificateToStore: error %lu\n", GetLastError());
    CertCloseStore(store, 0);
  });
  return trusted;
}

}  // namespace test_https
