#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <unistd.h>

#include "tests/support/https_test_server.h"

namespace test_https {

// OpenSSL's default locations honour SSL_CERT_FILE, read when a client loads its roots: pointing it
// at a file holding only the test CA makes this process (and its children) trust exactly that CA.
bool TrustTestCa() {
  static bool trusted = false;
  static std::once_flag once;
  std::call_once(once, [] {
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("locomil-test-ca-" + std::to_string(getpid()) + ".pem");
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << TestCaPem();
      if (!out) {
        std::fprintf(stderr, "TrustTestCa: cannot write %s\n", file.c_str());
        return;
      }
    }
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
    });
    trusted = setenv("SSL_CERT_FILE", file.c_str(), 1) == 0;
  });
  return trusted;
}

}  // namespace test_https
