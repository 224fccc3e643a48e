// DLLs planted beside the program: the program always runs elevated, and the portable zip may be
// unpacked into a folder that any program of the user can write. Run under Wine with the load order
// Windows uses for DLLs outside its KnownDLLs list (the program's folder first: native before
// builtin), copies of those the program uses, planted beside it, must never run, and the program
// must still work. Nor may a DLL named by the user's environment run in it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/system/system_fixture.h"
#include "tools/local_service/service.h"

namespace {

using namespace system_test;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// The DLLs the program uses that are not KnownDLLs, as Windows would look for them: in the
// program's folder first.
constexpr const char* kPlanted[] = {"version.dll", "crypt32.dll", "comctl32.dll"};
constexpr char kNativeFirst[] = "mscoree,mshtml=;version,crypt32,comctl32=n,b";
// A DLL named as an OpenSSL module by a configuration file that the user's environment points to
// (OPENSSL_CONF): it leaves its marker under this name when it runs.
constexpr char kOpenSslModule[] = "openssl_module.dll";

class PlantedSystemDlls : public SystemTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SystemTest::SetUp());
    // The load order of every Windows program of this test.
    const char* overrides = std::getenv("WINEDLLOVERRIDES");
    savedOverrides = overrides != nullptr ? overrides : "";
    setenv("WINEDLLOVERRIDES", kNativeFirst, 1);
  }

  void TearDown() override {
    SystemTest::TearDown();
    setenv("WINEDLLOVERRIDES", savedOverrides.c_str(), 1);
    unsetenv("OPENSSL_CONF");
  }

  // The planted DLLs that have run. A marker is named as the loader names the DLL, in whatever
  // case the importer wrote it.
  std::vector<std::string> Markers() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::string name = entry.path().filename().string();
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      names.insert(name);
    }
    std::vector<std::string> found;
    for (const char* dll : kPlanted) {
      if (names.count(std::string(dll) + ".ran") > 0) found.push_back(dll);
    }
    if (names.count(std::string(kOpenSslModule) + ".ran") > 0) found.push_back(kOpenSslModule);
    return found;
  }

  void RemoveMarkers() const {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".ran") fs::remove(entry.path());
    }
  }

  std::string savedOverrides;
};

// Regression: the program imported VERSION.dll, CRYPT32.dll and COMCTL32.dll by name, so copies
// planted beside it ran inside it, as administrator; and OpenSSL loaded the modules of whatever
// configuration file OPENSSL_CONF named.
TEST_F(PlantedSystemDlls, RanInsideTheElevatedProgram) {
  const fs::path standIns = fs::path(ThePaths().windowsBuild) / "tests/fixtures/planted_dll/system-dll-stand-ins";
  for (const char* dll : kPlanted) fs::copy_file(standIns / dll, folder / dll);
  fs::copy_file(standIns / "planted_dll_control.exe", folder / "planted_dll_control.exe");
  fs::copy_file(ThePaths().Program(), folder / "locomil_acquirer_local.exe");

  // The planted copies do load and run in a program that imports them in the ordinary way (and do
  // their work): a program in which none runs has shown something.
  Child& control = StartUnderWine((folder / "planted_dll_control.exe").string(), {}, "control");
  const std::optional<int> controlCode = control.Wait(60s);
  ASSERT_EQ(controlCode, std::optional<int>(0)) << "the control program failed";
  ASSERT_EQ(Markers(), (std::vector<std::string>{kPlanted[0], kPlanted[1], kPlanted[2]}))
      << "the planted copies do not run where Windows would load them";
  RemoveMarkers();

  // The program started from that folder, as from an unpacked zip: it logs in, reads the game's
  // version, shows its windows and tracks a run, and none of the copies beside it ever runs.
  ASSERT_NO_FATAL_FAILURE(StartService({}, {}, 300));
  // The user's environment, which an elevated program inherits, names an OpenSSL configuration that
  // loads a module of its own.
  fs::copy_file(standIns / "version.dll", folder / kOpenSslModule);
  std::string modulePath = WindowsPath((folder / kOpenSslModule).string());
  std::replace(modulePath.begin(), modulePath.end(), '\\', '/');  // a backslash escapes in the file
  std::ofstream(folder / "openssl.cnf", std::ios::binary)
      << "openssl_conf = init\n[init]\nproviders = providers\n[providers]\nplanted = planted\n[planted]\n"
      << "module = " << modulePath << "\nactivate = 1\n";
  setenv("OPENSSL_CONF", WindowsPath((folder / "openssl.cnf").string()).c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(
      StartProgram({.waitForLogin = false, .exe = (folder / "locomil_acquirer_local.exe").string()}));
  ASSERT_TRUE(WaitFor(HasAccepted("keycheck"), 90s)) << "the program did not log in";
  ASSERT_NO_FATAL_FAILURE(StartGame("short_run.txt"));
  ASSERT_TRUE(WaitFor(HasAccepted("end"), 120s)) << "the run was not tracked to its end";
  EXPECT_TRUE(WaitFor(HasAccepted("stop"), 0s)) << "no stop record";
  ExpectProgramAlive();
  EXPECT_EQ(Probe({"windows"}).lines, (std::vector<std::string>{"MainWindow visible", "LoginWindow hidden"}));
  EXPECT_EQ(Markers(), std::vector<std::string>{}) << "a planted DLL ran inside the program";
}

}  // namespace
