// Adds a CA certificate (a PEM or DER file) to the machine's "ROOT" store, the way a Windows user
// trusts a CA; every program of the Wine prefix trusts it from then on (and it cannot be removed
// again there, so a test run uses a fresh prefix):
//   trust_ca.exe Z:\path\test-ca.der
// Prints "trusted: <subject>" and ends with 0, or prints the failing call and ends with 1.

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "trust_ca: %s failed: error %lu\n", what, GetLastError());
  return 1;
}

bool ReadWholeFile(const wchar_t* path, std::vector<BYTE>& bytes) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < (1 << 20);
  if (ok) {
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD read = 0;
    ok = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) && read == bytes.size();
  }
  CloseHandle(file);
  return ok;
}

// True when the system store "ROOT", opened the way the program opens it, lists the certificate.
bool Listed(const std::vector<BYTE>& der, std::string& subject) {
  PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                                       static_cast<DWORD>(der.size()));
  if (wanted == nullptr) return false;
  char name[256] = "";
  CertGetNameStringA(wanted, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof name);
  subject = name;
  bool found = false;
  if (HCERTSTORE roots = CertOpenSystemStoreW(0, L"ROOT")) {
    PCCERT_CONTEXT match = CertFindCertificateInStore(roots, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                      CERT_FIND_EXISTING, wanted, nullptr);
    found = match != nullptr;
    if (match != nullptr) CertFreeCertificateContext(match);
    CertCloseStore(roots, 0);
  }
  CertFreeCertificateContext(wanted);
  return found;
}

bool ToDer(const std::vector<BYTE>& file, std::vector<BYTE>& der) {
  der = file;
  const std::string head(file.begin(), file.begin() + std::min<std::size_t>(file.size(), 10));
  if (head != "-----BEGIN") return true;
  DWORD size = 0;
  if (!CryptStringToBinaryA(reinterpret_cast<const char*>(file.data()), static_cast<DWORD>(file.size()),
                            CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
    return false;
  der.resize(size);
  if (!CryptStringToBinaryA(reinterpret_cast<const char*>(file.data()), static_cast<DWORD>(file.size()),
                            CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr))
    return false;
  der.resize(size);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool checkOnly = argc == 3 && std::wstring(argv[1]) == L"--check";
  if (argc != 2 && !checkOnly) {
    std::fprintf(stderr, "usage: trust_ca.exe [--check] CERTIFICATE(.pem|.der)\n");
    return 2;
  }
  std::vector<BYTE> file, der;
  if (!ReadWholeFile(argv[argc - 1], file)) return Fail("reading the certificate file");
  if (!ToDer(file, der)) return Fail("CryptStringToBinaryA");
  std::string subject;
  if (checkOnly) {
    const bool listed = Listed(der, subject);
    std::printf("%s: %s\n", listed ? "trusted" : "not trusted", subject.c_str());
    return listed ? 0 : 1;
  }

  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (store == nullptr) return Fail("CertOpenStore ROOT");
  if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                        static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
    const int result = Fail("CertAddEncodedCertificateToStore");
    CertCloseStore(store, 0);
    return result;
  }
  CertCloseStore(store, 0);
  if (!Listed(der, subject)) {
    std::fprintf(stderr, "trust_ca: added, but the ROOT store does not list it\n");
    return 1;
  }
  std::printf("trusted: %s\n", subject.c_str());
  return 0;
}
