// The release a player gets: scripts/release.sh run as a release manager runs it, and its installer
// installed, started and uninstalled under Wine in a prefix of its own, as a player would.
//
// The tested release is built by the same script from the same sources as a real one; only the two
// compiled-in addresses differ: they name the local service on this machine (--allow-placeholder),
// so that the installed program can be seen logging in. The code-signing certificate is made here.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/system/system_harness.h"
#include "tools/local_service/service.h"

namespace {

using namespace system_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kProductKey[] = "LocomilAcquirer";
constexpr char kShortcutName[] = "ロコミル取得ソフト.lnk";
constexpr char kKey[] = "RELEASE-KEY-0001";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct CommandResult {
  int code = -1;
  std::string output;  // standard output and standard error
};

// A host command through the shell (openssl, unzip, osslsigncode, sha256sum: all quick).
CommandResult Shell(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen(("(" + command + ") 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, count);
  const int status = pclose(pipe);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

fs::path Work() { return fs::path(ThePaths().windowsBuild) / "release-tests"; }

// The project's version, from the one place it is written.
std::string ProjectVersion() {
  const std::string lists = ReadFile(fs::path(ThePaths().sourceDir) / "CMakeLists.txt");
  std::smatch found;
  return std::regex_search(lists, found, std::regex(R"(project\(\w+ VERSION ([0-9.]+))")) ? found[1].str() : "";
}

// The local service's port for the releases these tests build: one of their own, written by the
// Windows build's configure step next to the whole-system shards' ports, so that both can run at once.
int ReleaseServicePort() {
  static const int port = [] {
    std::ifstream file(ThePaths().windowsBuild + "/release-test-port.txt");
    int read = 0;
    return file >> read && read > 0 && read <= 65535 ? read : 0;
  }();
  return port;
}

std::string LocalOrigin() { return "https://localhost:" + std::to_string(ReleaseServicePort()); }

struct ReleaseRun {
  int code = -1;
  std::string output;
  fs::path dist;
  fs::path Zip() const { return dist / ("locomil_acquirer-" + ProjectVersion() + "-win64.zip"); }
  fs::path Setup() const { return dist / ("locomil_acquirer-" + ProjectVersion() + "-setup.exe"); }
};

// Runs scripts/release.sh into a folder of its own under Work()/name (building in `buildFolder` when
// given); bounded, as a build under a busy machine can take a while.
ReleaseRun RunRelease(const std::string& name, const std::vector<std::string>& arguments,
                      const fs::path& buildFolder = {}) {
  const fs::path folder = Work() / name;
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::create_directories(folder);
  const fs::path build = buildFolder.empty() ? folder / "build" : buildFolder;
  std::vector<std::string> argv = {"/bin/bash", ThePaths().sourceDir + "/scripts/release.sh",
                                   "--out", (folder / "dist").string(), "--build-dir", build.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const fs::path log = folder / "release.log";
  ReleaseRun run;
  run.dist = folder / "dist";
  {
    Child release(argv, ThePaths().sourceDir, log.string());
    run.code = release.Wait(40min).value_or(-1);
    // Lines still on their way through the pipe after the exit.
    std::this_thread::sleep_for(50ms);
    for (const std::string& line : release.Lines()) run.output += line + "\n";
  }
  run.output += ReadFile(log);
  return run;
}

// A code-signing certificate from a CA of the test's own, and a second CA that signed nothing.
struct Signing {
  fs::path ca, otherCa, certificate, key;
  std::string error;
};

const Signing& TheSigning() {
  static const Signing signing = [] {
    Signing made;
    const fs::path folder = Work() / "signing";
    fs::create_directories(folder);
    made.ca = folder / "ca.pem";
    made.otherCa = folder / "other-ca.pem";
    made.certificate = folder / "signer.pem";
    made.key = folder / "signer.key";
    const std::string ca = "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign";
    const CommandResult result = Shell(
        "cd " + Quoted(folder) + " && printf 'basicConstraints=CA:FALSE\\nkeyUsage=critical,digitalSignature\\n"
        "extendedKeyUsage=codeSigning\\n' >signer.ext"
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=Release-Test-CA " +
        ca +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout other-ca.key -out other-ca.pem -days 2"
        " -subj /CN=Other-Test-CA " + ca +
        " && openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj /CN=Release-Test-Signer"
        " && openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile signer.ext"
        " -out signer.pem");
    if (result.code != 0) made.error = "making the test certificates failed: " + result.output;
    return made;
  }();
  return signing;
}

// The releases the tests look at, each made once on first need, all for the local service and with
// one SOURCE_DATE_EPOCH: the default, the last commit's time, would change if a commit landed while
// they build.
std::vector<std::string> ReleaseArguments(bool sign) {
  static const bool timeFixed = [] {
    if (std::getenv("SOURCE_DATE_EPOCH") != nullptr) return true;
    const CommandResult commit = Shell("git -C " + Quoted(ThePaths().sourceDir) + " log -1 --format=%ct");
    const std::string seconds = commit.output.substr(0, commit.output.find('\n'));
    return commit.code == 0 && !seconds.empty() && setenv("SOURCE_DATE_EPOCH", seconds.c_str(), 1) == 0;
  }();
  std::vector<std::string> arguments = {"--service-base-url", LocalOrigin(), "--site-url", LocalOrigin(),
                                        "--allow-placeholder"};
  if (sign) {
    arguments.insert(arguments.end(), {"--sign-cert", TheSigning().certificate.string(), "--sign-key",
                                       TheSigning().key.string()});
  }
  if (!timeFixed) ADD_FAILURE() << "no SOURCE_DATE_EPOCH and no commit time";
  return arguments;
}

// The second signed release must build from nothing for the comparison of the two to mean anything.
// It builds in the background from the moment the first is made, while the other tests use the
// first; the comparison, the program's last test, waits for it.
std::shared_future<ReleaseRun> StartSignedReleaseAgain() {
  static const std::shared_future<ReleaseRun> run =
      std::async(std::launch::async, [arguments = ReleaseArguments(true)] {
        return RunRelease("signed-again", arguments);
      }).share();
  return run;
}
// Whether this run includes the comparison (a filter may leave it out, and then nothing builds twice).
bool ComparisonRuns() {
  const testing::UnitTest& tests = *testing::UnitTest::GetInstance();
  for (int i = 0; i < tests.total_test_suite_count(); ++i) {
    const testing::TestSuite& suite = *tests.GetTestSuite(i);
    if (std::string(suite.name()) == "ReleaseAgain") return suite.should_run();
  }
  return false;
}
const ReleaseRun& SignedRelease() {
  static const ReleaseRun run = [] {
    ReleaseRun made = RunRelease("signed", ReleaseArguments(true));
    if (ComparisonRuns()) StartSignedReleaseAgain();
    return made;
  }();
  return run;
}
const ReleaseRun& SignedReleaseAgain() {
  static const ReleaseRun run = StartSignedReleaseAgain().get();
  return run;
}
// The signed release's program packed again without a certificate: it needs no build of its own
// (the second signed release is the one that must build from nothing).
const ReleaseRun& UnsignedRelease() {
  static const ReleaseRun run = [] {
    SignedRelease();
    std::vector<std::string> arguments = ReleaseArguments(false);
    arguments.push_back("--reuse-build");
    return RunRelease("unsigned", arguments, Work() / "signed" / "build");
  }();
  return run;
}

// For ASSERT_TRUE: the run succeeded, or why not.
testing::AssertionResult Made(const ReleaseRun& run) {
  if (!TheSigning().error.empty()) return testing::AssertionFailure() << TheSigning().error;
  if (run.code == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "release.sh ended with " << run.code << ":\n" << run.output;
}

// --- The script's checks of its arguments -------------------------------------------------------

TEST(ReleaseScript, RefusesAddressesNoPlayerCouldUse) {
  struct Case {
    std::vector<std::string> arguments;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{"--service-base-url", "https://api.locomil.invalid", "--site-url", "https://locomil.invalid"},
       "--allow-placeholder"},
      {{"--service-base-url", "https://api.example.jp", "--site-url", "https://locomil.invalid"},
       "--allow-placeholder"},
      {{"--service-base-url", "https://localhost:8443", "--site-url", "https://example.jp"}, "--allow-placeholder"},
      {{"--service-base-url", "https://127.0.0.1", "--site-url", "https://example.jp"}, "--allow-placeholder"},
      {{"--service-base-url", "http://api.example.jp", "--site-url", "https://example.jp", "--allow-placeholder"},
       "https origin"},
      {{"--service-base-url", "https://api.example.jp/api", "--site-url", "https://example.jp"}, "https origin"},
      {{"--service-base-url", "https://api.example.jp"}, "--site-url is required"},
      // One character more than the windows show in full.
      {{"--service-base-url", "https://api.example.jp", "--site-url", "https://www.locomil-mwmwm.com"},
       "longer than the 20 characters"},
      {{"--service-base-url", "https://api.example.jp", "--site-url", "https://example.jp", "--sign-cert",
        "/nonexistent.pem", "--sign-key", "/nonexistent.key"},
       "not a file"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string shown;
    for (const std::string& argument : cases[i].arguments) shown += argument + " ";
    SCOPED_TRACE(shown);
    const ReleaseRun run = RunRelease("refused-" + std::to_string(i), cases[i].arguments);
    EXPECT_EQ(run.code, 2) << run.output;
    EXPECT_TRUE(Contains(run.output, cases[i].reason)) << run.output;
    EXPECT_FALSE(fs::exists(run.dist)) << "refused, yet it wrote " << run.dist;
  }
}

// --- What it writes ------------------------------------------------------------------------------

TEST(Release, WritesTheZipTheInstallerAndTheirChecksums) {
  const ReleaseRun& run = SignedRelease();
  ASSERT_TRUE(Made(run));
  ASSERT_FALSE(ProjectVersion().empty());
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(run.dist)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{run.Zip().filename().string(), run.Setup().filename().string(),
                                          "SHA256SUMS"}));
  const CommandResult check = Shell("cd " + Quoted(run.dist) + " && sha256sum --strict -c SHA256SUMS");
  EXPECT_EQ(check.code, 0) << check.output;
  EXPECT_EQ(std::count(check.output.begin(), check.output.end(), '\n'), 2) << check.output;
}

TEST(Release, ZipHoldsTheProgramItsFullLicenceNoticesAndTheGuide) {
  const ReleaseRun& run = SignedRelease();
  ASSERT_TRUE(Made(run));
  const std::string folder = "locomil_acquirer-" + ProjectVersion() + "-win64/";
  const CommandResult listing = Shell("unzip -Z1 " + Quoted(run.Zip()));
  ASSERT_EQ(listing.code, 0) << listing.output;
  EXPECT_EQ(listing.output, folder + "\n" + folder + "locomil_acquirer.exe\n" + folder + "THIRD_PARTY_NOTICES.txt\n" +
                                folder + "USER_GUIDE.ja.txt\n");

  // (The service address it was built for is seen at work in the install test, where it logs in.)
  const fs::path exe = Work() / "zipped-program.exe";
  ASSERT_EQ(Shell("unzip -p " + Quoted(run.Zip()) + " " + folder + "locomil_acquirer.exe >" + Quoted(exe)).code, 0);
  const CommandResult sections = Shell("x86_64-w64-mingw32-objdump -h " + Quoted(exe));
  ASSERT_EQ(sections.code, 0) << sections.output;
  EXPECT_FALSE(Contains(sections.output, ".debug_")) << "the program is not stripped: " << sections.output;

  // Notices: the licence texts as the libraries publish them (the sources the build used), and the
  // runtime the compiler links in.
  std::string notices = Shell("unzip -p " + Quoted(run.Zip()) + " " + folder + "THIRD_PARTY_NOTICES.txt").output;
  EXPECT_EQ(notices.rfind("\xEF\xBB\xBF", 0), 0u) << "no byte order mark for Notepad";
  EXPECT_FALSE(std::regex_search(notices, std::regex("[^\r]\n"))) << "a line without CR LF";
  notices = std::regex_replace(notices, std::regex("\r\n"), "\n");
  const char* cache = std::getenv("DEPS_CACHE");
  const fs::path deps = cache != nullptr ? fs::path(cache) : fs::path(std::getenv("HOME")) / ".cache/locomil-acquirer-deps";
  const std::string openssl = ReadFile(deps / "src/openssl/LICENSE.txt");
  const std::size_t apache = openssl.find("                                 Apache License");
  ASSERT_NE(apache, std::string::npos) << "OpenSSL's licence not found under " << deps;
  EXPECT_TRUE(Contains(notices, openssl.substr(apache))) << "the Apache License 2.0 is not there in full";
  std::string httplib = ReadFile(deps / "src/cpp-httplib/LICENSE");
  httplib = httplib.substr(httplib.find("Copyright"));
  httplib.erase(httplib.find_last_not_of('\n') + 1);
  EXPECT_TRUE(Contains(std::regex_replace(notices, std::regex("\n\n+"), "\n"),
                       std::regex_replace(httplib, std::regex("\n\n+"), "\n")))
      << "cpp-httplib's licence is not there in full";
  for (const std::string part : {"Copyright (c) 2013-2022 Niels Lohmann", "OpenSSL Toolkit", "mingw-w64 runtime",
                                 "Copyright (c) 2011-2016 mingw-w64 project", "Lucent Technologies",
                                 "GCC Runtime Library Exception"}) {
    EXPECT_TRUE(Contains(notices, part)) << part;
  }

  const std::string guide = Shell("unzip -p " + Quoted(run.Zip()) + " " + folder + "USER_GUIDE.ja.txt").output;
  EXPECT_EQ(guide.rfind("\xEF\xBB\xBF", 0), 0u);
  for (const std::string part : {"インストール", "ユーザー アカウント制御", "取得キー", "接続バー",
                                 "ゲームプロセスを待機中", "%LOCALAPPDATA%\\LocomilAcquirer", "error.log",
                                 "アンインストール", "Windowsへのサインイン時に起動する", "通知領域"}) {
    EXPECT_TRUE(Contains(guide, part)) << part;
  }
  EXPECT_FALSE(Contains(guide, "![")) << "a picture reference in the plain text";
  EXPECT_FALSE(Contains(guide, "**")) << "Markdown emphasis in the plain text";
  std::smatch table;
  EXPECT_FALSE(std::regex_search(guide, table, std::regex("(^|\n)\\|[^\r\n]*")))
      << "a Markdown table, which Notepad shows as rows of bars: " << table.str();
}

TEST(Release, ProgramAndInstallerAreSignedWithTheGivenCertificate) {
  const ReleaseRun& run = SignedRelease();
  ASSERT_TRUE(Made(run));
  const fs::path exe = Work() / "signed-program.exe";
  ASSERT_EQ(Shell("unzip -p " + Quoted(run.Zip()) + " '*/locomil_acquirer.exe' >" + Quoted(exe)).code, 0);
  EXPECT_TRUE(Contains(run.output, "signed with")) << run.output;
  for (const fs::path& file : {exe, run.Setup()}) {
    SCOPED_TRACE(file.string());
    const CommandResult verified =
        Shell("osslsigncode verify -CAfile " + Quoted(TheSigning().ca) + " -in " + Quoted(file));
    EXPECT_EQ(verified.code, 0) << verified.output;
    EXPECT_TRUE(Contains(verified.output, "Signature verification: ok")) << verified.output;
    EXPECT_TRUE(Contains(verified.output, "Release-Test-Signer")) << verified.output;
    // The check can fail: a CA that signed nothing does not vouch for it.
    const CommandResult other =
        Shell("osslsigncode verify -CAfile " + Quoted(TheSigning().otherCa) + " -in " + Quoted(file));
    EXPECT_NE(other.code, 0) << other.output;
  }
}

TEST(Release, WithoutACertificateItIsUnsignedAndSaysSo) {
  const ReleaseRun& run = UnsignedRelease();
  ASSERT_TRUE(Made(run));
  EXPECT_TRUE(Contains(run.output, "UNSIGNED")) << run.output;
  const fs::path exe = Work() / "unsigned-program.exe";
  ASSERT_EQ(Shell("unzip -p " + Quoted(run.Zip()) + " '*/locomil_acquirer.exe' >" + Quoted(exe)).code, 0);
  for (const fs::path& file : {exe, run.Setup()}) {
    const CommandResult verified = Shell("osslsigncode verify -in " + Quoted(file));
    EXPECT_NE(verified.code, 0) << file << ": " << verified.output;
  }
}

// --- Installed under Wine ------------------------------------------------------------------------

fs::path Prefix() { return fs::path(ThePaths().windowsBuild) / "release-prefix"; }
std::string InstallProbe() { return ThePaths().windowsBuild + "/tests/fixtures/install_probe/install_probe.exe"; }

// A Windows path of the prefix's drive C: as a host path.
fs::path HostPath(const std::string& windowsPath) {
  if (windowsPath.size() < 3 || (windowsPath.rfind("C:\\", 0) != 0 && windowsPath.rfind("c:\\", 0) != 0)) return {};
  std::string rest = windowsPath.substr(3);
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  return Prefix() / "drive_c" / rest;
}

struct WineResult {
  int code = -1;
  std::map<std::string, std::string> values;  // "name=value" lines
  std::vector<std::string> lines;
  std::string errors;  // what Wine and the program wrote to standard error
};

WineResult RunUnderWine(const std::string& exe, const std::vector<std::string>& arguments,
                        std::chrono::milliseconds timeout = 120s) {
  const fs::path errorFile = Work() / "wine-stderr.txt";
  Child child(UnderWine(exe, arguments), "", errorFile.string());
  WineResult result;
  result.code = child.Wait(timeout).value_or(-1);
  std::this_thread::sleep_for(50ms);
  result.lines = child.Lines();
  result.errors = ReadFile(errorFile);
  for (const std::string& line : result.lines) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) result.values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return result;
}

// The names in a folder, for a failure message.
std::string Listing(const fs::path& folder) {
  std::error_code error;
  if (!fs::exists(folder, error)) return "(no such folder)";
  std::string names;
  for (const auto& entry : fs::directory_iterator(folder, error)) names += entry.path().filename().string() + " ";
  return names.empty() ? "(nothing)" : names;
}

class InstalledRelease : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Made(SignedRelease())) {
      prepareError = "the release could not be made: " + std::string(Made(SignedRelease()).message());
      return;
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
      prepareError = "no DISPLAY: run under Xvfb (scripts/test.sh does; by hand: xvfb-run -a ...)";
      return;
    }
    for (const std::string& needed : {InstallProbe(), ThePaths().Probe(), ThePaths().TrustCa(),
                                      ThePaths().windowsBuild + "/release-test-port.txt"}) {
      if (!fs::exists(needed)) {
        prepareError = needed + " is missing: build the Windows preset first";
        return;
      }
    }
    // A fresh prefix for the run: what an installer leaves cannot be told from what a previous run
    // left, and the local service's test CA cannot be taken out of a prefix again.
    setenv("WINEPREFIX", Prefix().c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d", 1);
    setenv("WINEARCH", "win64", 1);
    EndPrefixProcesses();
    std::error_code ignored;
    fs::remove_all(Prefix(), ignored);
    const CommandResult made = Shell("bash " + Quoted(fs::path(ThePaths().sourceDir) / "scripts/wine-prefix.sh") +
                                     " " + Quoted(Prefix()));
    if (made.code != 0) {
      prepareError = "creating the Wine prefix failed: " + made.output;
      return;
    }
    // One server for the set-up, and one of its own for each test (see StartPrefixServer).
    if (!StartPrefixServer()) {
      prepareError = "the Wine server of the prefix did not start";
      return;
    }
    const fs::path ca = Work() / "local-service-ca.der";
    std::ofstream(ca, std::ios::binary) << local_service::Service::CaDer();
    RunUnderWine(ThePaths().TrustCa(), {WindowsPath(ca.string())});
    if (RunUnderWine(ThePaths().TrustCa(), {"--check", WindowsPath(ca.string())}).code != 0) {
      prepareError = "the local service's test CA could not be made trusted in the prefix";
      return;
    }
    WineResult folders = RunUnderWine(InstallProbe(), {"folders"});
    localAppData = folders.values["LocalAppData"];
    commonPrograms = folders.values["CommonPrograms"];
    programFiles = folders.values["ProgramFiles"];
    if (folders.code != 0 || localAppData.empty() || commonPrograms.empty() || programFiles.empty()) {
      prepareError = "the prefix's folders could not be read";
      return;
    }
    EndPrefixProcesses();
    prepareError.clear();
  }
  static void TearDownTestSuite() { EndPrefixProcesses(); }

  void SetUp() override {
    ASSERT_EQ(prepareError, "") << "the Wine prefix could not be prepared";
    ASSERT_TRUE(StartPrefixServer());
  }
  void TearDown() override { EndPrefixProcesses(); }

  static std::string InstallFolder() { return programFiles + "\\" + kProductKey; }
  static std::string DataFolder() { return localAppData + "\\" + kProductKey; }
  static std::string Shortcut() { return commonPrograms + "\\" + kShortcutName; }

  // A silent install, as an administrator would run it (with `options` after /S); waits until it
  // has finished.
  static void Install(const std::vector<std::string>& options = {}) {
    std::vector<std::string> arguments = {"/S"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const WineResult installed = RunUnderWine(SignedRelease().Setup().string(), arguments);
    // A silent NSIS installer ends with 1 when an instruction of a section failed (a file that
    // cannot be written), 2 when its script aborted.
    ASSERT_EQ(installed.code, 0) << "standard error: " << installed.errors
                                 << "\nthe install folder holds: " << Listing(HostPath(InstallFolder()))
                                 << "\nprocesses of the prefix: " << testing::PrintToString(RunUnderWine(InstallProbe(), {"processes"}).lines);
    ASSERT_TRUE(fs::exists(HostPath(InstallFolder()) / "locomil_acquirer.exe")) << "the install did not happen";
  }

  // The silent uninstall that "Apps & features" starts: the entry's own command, with /S (and
  // /PURGE when the user ticked the box); waits until it has finished.
  static void Uninstall(const std::vector<std::string>& options) {
    const WineResult entry = RunUnderWine(InstallProbe(), {"uninstall-entry", kProductKey});
    ASSERT_EQ(entry.code, 0) << "no uninstall entry";
    std::string command = entry.values.at("UninstallString");
    ASSERT_TRUE(command.size() > 2 && command.front() == '"' && command.back() == '"') << command;
    command = command.substr(1, command.size() - 2);
    std::vector<std::string> arguments = {"/S"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    RunUnderWine(command, arguments);
    // The uninstaller goes on in a copy of itself after the one started has ended.
    ASSERT_EQ(RunUnderWine(InstallProbe(), {"wait-uninstaller", "120"}).code, 0) << "the uninstaller still runs";
  }

  // What the program keeps in the data folder, as the uninstaller's data box names it: the settings,
  // the history of runs, the unsent records (each database with its -wal and -shm files, and copies
  // set aside as damaged), the game recordings, the error log and its older part.
  static std::vector<std::string> ProgramDataFiles() {
    return {"config.json",
            "history.db",
            "history.db-wal",
            "history.db-shm",
            "history.db.broken-20261216-154200",
            "outbox.db",
            "outbox.db-wal",
            "outbox.db-shm",
            "outbox.db.broken-20261216-154200",
            "outbox.db.broken-20261216-154200-wal",
            "outbox.db.broken-20261101-101010.taken-back",
            "recordings/20261217-031736.gamerec",
            "recordings/20261217-031736_2.gamerec",
            "error.log",
            "error.log.1"};
  }
  // A file of the user's own in the same folder, which is not the program's to delete.
  static constexpr char kUsersOwnFile[] = "my notes.txt";

  static void PutUserData() {
    fs::create_directories(HostPath(DataFolder()) / "recordings");
    for (const std::string& name : ProgramDataFiles()) {
      std::ofstream(HostPath(DataFolder()) / name, std::ios::binary) << "the program's " << name;
    }
    std::ofstream(HostPath(DataFolder()) / "config.json", std::ios::binary) << "{\"launch_game\": true}";
    std::ofstream(HostPath(DataFolder()) / "error.log", std::ios::binary) << "an earlier failure\r\n";
    std::ofstream(HostPath(DataFolder()) / kUsersOwnFile, std::ios::binary) << "the user's";
    ASSERT_EQ(RunUnderWine(InstallProbe(), {"store-key", kKey}).code, 0);
  }

  static void ExpectProgramGone() {
    EXPECT_FALSE(fs::exists(HostPath(InstallFolder()))) << "the program folder is still there";
    EXPECT_FALSE(fs::exists(HostPath(Shortcut()))) << "the shortcut is still there";
    EXPECT_EQ(RunUnderWine(InstallProbe(), {"uninstall-entry", kProductKey}).code, 1)
        << "the uninstall entry is still there";
  }

  static inline std::string prepareError = "the suite's set-up did not run";
  static inline std::string localAppData, commonPrograms, programFiles;
};

TEST_F(InstalledRelease, SilentInstallPutsProgramShortcutAndUninstallEntryInPlace) {
  ASSERT_NO_FATAL_FAILURE(Install());
  const std::string version = ProjectVersion();

  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(HostPath(InstallFolder()))) files.insert(entry.path().filename());
  EXPECT_EQ(files, (std::set<std::string>{"locomil_acquirer.exe", "THIRD_PARTY_NOTICES.txt", "USER_GUIDE.ja.txt",
                                          "uninstall.exe"}));
  const std::string zipped =
      Shell("unzip -p " + Quoted(SignedRelease().Zip()) + " '*/locomil_acquirer.exe'").output;
  EXPECT_TRUE(ReadFile(HostPath(InstallFolder()) / "locomil_acquirer.exe") == zipped)
      << "the installed program is not the one in the zip";
  EXPECT_EQ(RunUnderWine(InstallProbe(), {"file-version", InstallFolder() + "\\locomil_acquirer.exe"}).lines,
            std::vector<std::string>{version + ".0"});
  const CommandResult uninstallerSigned = Shell("osslsigncode verify -CAfile " + Quoted(TheSigning().ca) +
                                                " -in " + Quoted(HostPath(InstallFolder()) / "uninstall.exe"));
  EXPECT_EQ(uninstallerSigned.code, 0) << "the uninstaller is not signed: " << uninstallerSigned.output;

  // The shortcut starts the program in the user's data folder, named so that it is each user's own.
  const WineResult shortcut = RunUnderWine(InstallProbe(), {"shortcut", Shortcut()});
  ASSERT_EQ(shortcut.code, 0) << "no shortcut at " << Shortcut();
  EXPECT_EQ(shortcut.values.at("target"), InstallFolder() + "\\locomil_acquirer.exe");
  EXPECT_EQ(shortcut.values.at("arguments"), "");
  EXPECT_EQ(shortcut.values.at("working-folder"), std::string("%LOCALAPPDATA%\\") + kProductKey);
  EXPECT_EQ(shortcut.values.at("working-folder-expanded"), DataFolder());
  EXPECT_TRUE(fs::is_directory(HostPath(DataFolder()))) << "the installer did not make the data folder";

  const WineResult entry = RunUnderWine(InstallProbe(), {"uninstall-entry", kProductKey});
  ASSERT_EQ(entry.code, 0) << "no uninstall entry";
  EXPECT_EQ(entry.values.at("DisplayName"), "ロコミル取得ソフト");
  EXPECT_EQ(entry.values.at("DisplayVersion"), version);
  EXPECT_NE(entry.values.at("Publisher"), "");
  EXPECT_EQ(entry.values.at("UninstallString"), "\"" + InstallFolder() + "\\uninstall.exe\"");
  EXPECT_EQ(entry.values.at("QuietUninstallString"), "\"" + InstallFolder() + "\\uninstall.exe\" /S");
  EXPECT_EQ(entry.values.at("InstallLocation"), InstallFolder());
  EXPECT_EQ(entry.values.at("DisplayIcon"), InstallFolder() + "\\locomil_acquirer.exe");

  ASSERT_NO_FATAL_FAILURE(Uninstall({}));
}

TEST_F(InstalledRelease, ProgramStartedAsItsShortcutSaysLogsInAndKeepsItsSettingsInTheDataFolder) {
  // A first start without a config.json: the box for the start at sign-in left off, which would
  // write one.
  std::error_code ignored;
  fs::remove(HostPath(DataFolder()) / "config.json", ignored);
  ASSERT_NO_FATAL_FAILURE(Install({"/NOSTARTATSIGNIN"}));
  EXPECT_FALSE(fs::exists(HostPath(DataFolder()) / "config.json")) << "written with the box off";
  local_service::Options options;
  options.port = ReleaseServicePort();
  options.maxSeconds = 600;
  options.recordPath = (Work() / "installed-program-records.jsonl").string();
  local_service::Service service(options);
  std::string error;
  ASSERT_TRUE(service.Start(error)) << error;
  ASSERT_EQ(Probe({"forget-key"}).code, 0);

  // A first start: no key yet, so the login window asks for it.
  const WineResult started = RunUnderWine(InstallProbe(), {"start-shortcut", Shortcut()});
  ASSERT_EQ(started.code, 0) << "the shortcut's program did not start";
  ASSERT_EQ(Probe({"wait", "LoginWindow", "visible", "90"}).code, 0) << "no login window within 90 s";
  ASSERT_EQ(Probe({"enter-key", kKey}).code, 0);
  ASSERT_TRUE(service.WaitForRequests(
      [](const std::vector<nlohmann::json>& requests) {
        for (const nlohmann::json& request : requests) {
          if (request.value("type", "") == "keycheck") return true;
        }
        return false;
      },
      60s))
      << "no keycheck within 60 s";
  EXPECT_EQ(service.Requests().front()["raw"], std::string("key=") + kKey + "&type=keycheck");
  EXPECT_EQ(Probe({"wait", "MainWindow", "visible", "30"}).code, 0);

  // Logged in: the status line moves on to the game search, and the settings are in the data folder.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::string status;
  while (std::chrono::steady_clock::now() < deadline && status != "ゲームプロセスを待機中") {
    status = Probe({"status"}).Text();
    if (status != "ゲームプロセスを待機中") std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(status, "ゲームプロセスを待機中");
  const fs::path config = HostPath(DataFolder()) / "config.json";
  ASSERT_TRUE(fs::exists(config)) << "no config.json in the data folder " << DataFolder();
  const nlohmann::json saved = nlohmann::json::parse(ReadFile(config), nullptr, false);
  EXPECT_EQ(saved, (nlohmann::json{{"isload_alternative", false},
                                    {"launch_game", false},
                                    {"record_game_data", false},
                                    {"start_at_sign_in", false}}))
      << ReadFile(config);
  EXPECT_EQ(RunUnderWine(InstallProbe(), {"key-stored"}).code, 0) << "the key is not in the Credential Manager";
  // The first start found no config.json, which is no failure: nothing about it in the log. Nothing
  // went next to the program, whose folder a user cannot write.
  EXPECT_FALSE(Contains(ReadFile(HostPath(DataFolder()) / "error.log"), "LoadSetting"));
  EXPECT_FALSE(fs::exists(HostPath(InstallFolder()) / "config.json"));
  EXPECT_FALSE(fs::exists(HostPath(InstallFolder()) / "error.log"));

  EndPrefixProcesses();
  service.Stop();
  ASSERT_TRUE(StartPrefixServer());
  ASSERT_NO_FATAL_FAILURE(Uninstall({}));
}

// The sign-in tasks as the program's scheduler seam lists them.
std::vector<std::string> SignInTasks() {
  const WineResult listed = RunUnderWine(InstallProbe(), {"sign-in-tasks"});
  EXPECT_EQ(listed.code, 0) << listed.errors;
  return listed.lines;
}

TEST_F(InstalledRelease, TheInstallersBoxTurnsOnTheStartAtSignInTheProgramRegistersItAndTheUninstallerRemovesEveryTask) {
  // A settings file the user has already, and another user's task on the same machine.
  fs::create_directories(HostPath(DataFolder()));
  std::ofstream(HostPath(DataFolder()) / "config.json", std::ios::binary) << "{\"launch_game\": true}";
  ASSERT_EQ(RunUnderWine(InstallProbe(), {"add-sign-in-task", "S-1-5-21-9-9-9-1002"}).code, 0);
  ASSERT_EQ(SignInTasks(), std::vector<std::string>{"LocomilAcquirer-S-1-5-21-9-9-9-1002"});

  ASSERT_NO_FATAL_FAILURE(Install());
  EXPECT_EQ(ReadFile(HostPath(DataFolder()) / "config.json"),
            "{\"launch_game\": true,\r\n    \"start_at_sign_in\": true\r\n}")
      << "the user's setting lost, or the box's not written";

  // Its first start registers the task of the user it runs for.
  ASSERT_EQ(RunUnderWine(InstallProbe(), {"start-shortcut", Shortcut()}).code, 0);
  std::vector<std::string> tasks;
  for (const auto until = std::chrono::steady_clock::now() + 90s;
       tasks.size() < 2 && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(500ms))
    tasks = SignInTasks();
  ASSERT_EQ(tasks.size(), 2u) << testing::PrintToString(tasks);
  const std::string own = tasks[0] == "LocomilAcquirer-S-1-5-21-9-9-9-1002" ? tasks[1] : tasks[0];
  EXPECT_TRUE(std::regex_match(own, std::regex("LocomilAcquirer-S-1-5-21-[0-9-]+"))) << own;
  EXPECT_EQ(ReadFile(HostPath(DataFolder()) / "error.log").find("SignInTask"), std::string::npos);

  EndPrefixProcesses();
  ASSERT_TRUE(StartPrefixServer());
  ASSERT_NO_FATAL_FAILURE(Uninstall({}));
  ExpectProgramGone();
  EXPECT_EQ(SignInTasks(), std::vector<std::string>{}) << "tasks left behind";
}

TEST_F(InstalledRelease, AnUpdateAndAnUninstallEndTheRunningCopyFirstAndLeaveNothingBehind) {
  ASSERT_NO_FATAL_FAILURE(Install({"/NOSTARTATSIGNIN"}));
  const auto startAndWait = [&] {
    ASSERT_EQ(Probe({"forget-key"}).code, 0);
    ASSERT_EQ(RunUnderWine(InstallProbe(), {"start-shortcut", Shortcut()}).code, 0);
    ASSERT_EQ(Probe({"wait", "LoginWindow", "visible", "90"}).code, 0) << "the program did not come up";
  };
  const auto programRuns = [] {
    for (const std::string& line : RunUnderWine(InstallProbe(), {"processes"}).lines) {
      if (Contains(line, "locomil_acquirer.exe")) return true;
    }
    return false;
  };

  ASSERT_NO_FATAL_FAILURE(startAndWait());
  ASSERT_TRUE(programRuns());
  ASSERT_NO_FATAL_FAILURE(Install({"/NOSTARTATSIGNIN"}));  // over the running copy
  EXPECT_FALSE(programRuns()) << "the running copy was not asked to quit";
  EXPECT_EQ(Probe({"windows"}).lines, (std::vector<std::string>{"MainWindow absent", "LoginWindow absent"}));

  ASSERT_NO_FATAL_FAILURE(startAndWait());
  ASSERT_NO_FATAL_FAILURE(Uninstall({}));
  EXPECT_FALSE(programRuns());
  ExpectProgramGone();
}

TEST_F(InstalledRelease, SilentUninstallRemovesProgramShortcutAndEntryButLeavesTheUsersData) {
  ASSERT_NO_FATAL_FAILURE(Install());
  ASSERT_NO_FATAL_FAILURE(PutUserData());
  ASSERT_NO_FATAL_FAILURE(Uninstall({}));
  ExpectProgramGone();
  for (const std::string& name : ProgramDataFiles()) {
    EXPECT_TRUE(fs::exists(HostPath(DataFolder()) / name)) << name << " is gone";
  }
  EXPECT_EQ(ReadFile(HostPath(DataFolder()) / "config.json"), "{\"launch_game\": true}");
  EXPECT_EQ(ReadFile(HostPath(DataFolder()) / "error.log"), "an earlier failure\r\n");
  EXPECT_EQ(RunUnderWine(InstallProbe(), {"key-stored"}).code, 0) << "the stored key is gone";
}

// The box deletes what it names, and used to delete the whole folder with whatever else the user
// kept there.
TEST_F(InstalledRelease, UninstallAskedToRemoveTheUsersDataRemovesTheProgramsFilesAndTheStoredKeyOnly) {
  ASSERT_NO_FATAL_FAILURE(Install());
  ASSERT_NO_FATAL_FAILURE(PutUserData());
  ASSERT_NO_FATAL_FAILURE(Uninstall({"/PURGE"}));
  ExpectProgramGone();
  for (const std::string& name : ProgramDataFiles()) {
    EXPECT_FALSE(fs::exists(HostPath(DataFolder()) / name)) << name << " is still there";
  }
  EXPECT_FALSE(fs::exists(HostPath(DataFolder()) / "recordings")) << "the empty recordings folder is still there";
  EXPECT_EQ(ReadFile(HostPath(DataFolder()) / kUsersOwnFile), "the user's") << Listing(HostPath(DataFolder()));
  EXPECT_EQ(RunUnderWine(InstallProbe(), {"key-stored"}).code, 1) << "the stored key is still there";

  // With nothing of the user's left in it, the folder goes too.
  ASSERT_NO_FATAL_FAILURE(Install());
  ASSERT_NO_FATAL_FAILURE(PutUserData());
  fs::remove(HostPath(DataFolder()) / kUsersOwnFile);
  ASSERT_NO_FATAL_FAILURE(Uninstall({"/PURGE"}));
  EXPECT_FALSE(fs::exists(HostPath(DataFolder()))) << Listing(HostPath(DataFolder()));
}

// The installer's box used to be ticked at every run, writing true over a user's false, and
// /NOSTARTATSIGNIN did not turn off a setting that was on.
TEST_F(InstalledRelease, AnUpdateKeepsTheStartAtSignInAsItWasAndChangesItOnlyWhenAsked) {
  const WineResult sid = RunUnderWine(InstallProbe(), {"user-sid"});
  ASSERT_EQ(sid.code, 0) << sid.errors;
  ASSERT_EQ(sid.lines.size(), 1u);
  const std::string ownTask = "LocomilAcquirer-" + sid.lines[0];
  const auto ownTaskThere = [&] {
    const std::vector<std::string> tasks = SignInTasks();
    return std::find(tasks.begin(), tasks.end(), ownTask) != tasks.end();
  };
  struct Case {
    const char* name;
    std::string before;  // config.json as the user has it
    bool taskBefore;
    std::vector<std::string> options;
    std::string after;
    bool taskAfter;
  };
  const std::string off = "{\r\n    \"launch_game\": true,\r\n    \"start_at_sign_in\": false\r\n}";
  const std::string on = "{\r\n    \"launch_game\": true,\r\n    \"start_at_sign_in\": true\r\n}";
  const Case cases[] = {
      {"off stays off", off, false, {}, off, false},
      {"off, written by hand, stays off", "{\"start_at_sign_in\":false}", false, {}, "{\"start_at_sign_in\":false}",
       false},
      {"off and the option: nothing changes", off, false, {"/NOSTARTATSIGNIN"}, off, false},
      {"on stays on, its task too", on, true, {}, on, true},
      {"on, turned off by the option: the task goes", on, true, {"/NOSTARTATSIGNIN"}, off, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(HostPath(DataFolder()));
    std::ofstream(HostPath(DataFolder()) / "config.json", std::ios::binary) << c.before;
    if (c.taskBefore) {
      ASSERT_EQ(RunUnderWine(InstallProbe(), {"add-sign-in-task", sid.lines[0]}).code, 0);
    }
    ASSERT_EQ(ownTaskThere(), c.taskBefore);
    ASSERT_NO_FATAL_FAILURE(Install(c.options));
    EXPECT_EQ(ReadFile(HostPath(DataFolder()) / "config.json"), c.after);
    EXPECT_EQ(ownTaskThere(), c.taskAfter);
  }
  ASSERT_NO_FATAL_FAILURE(Uninstall({}));
}

// The installer used to offer Program Files at every run, so that an update of a copy installed
// elsewhere installed a second copy.
TEST_F(InstalledRelease, AnUpdateInstallsIntoTheFolderOfTheLastInstall) {
  // No space: NSIS takes /D= only unquoted, and Wine quotes an argument with a space.
  const std::string chosen = "C:\\Games\\LocomilAcquirer";
  const WineResult first = RunUnderWine(SignedRelease().Setup().string(), {"/S", "/NOSTARTATSIGNIN", "/D=" + chosen});
  ASSERT_EQ(first.code, 0) << first.errors;
  ASSERT_TRUE(fs::exists(HostPath(chosen) / "locomil_acquirer.exe")) << Listing(HostPath(chosen));
  fs::remove(HostPath(chosen) / "locomil_acquirer.exe");

  ASSERT_EQ(RunUnderWine(SignedRelease().Setup().string(), {"/S", "/NOSTARTATSIGNIN"}).code, 0);
  EXPECT_TRUE(fs::exists(HostPath(chosen) / "locomil_acquirer.exe")) << "not updated where it was installed";
  EXPECT_FALSE(fs::exists(HostPath(InstallFolder()))) << "a second copy in " << InstallFolder();
  const WineResult entry = RunUnderWine(InstallProbe(), {"uninstall-entry", kProductKey});
  ASSERT_EQ(entry.code, 0);
  EXPECT_EQ(entry.values.at("InstallLocation"), chosen);
  WineResult shortcut = RunUnderWine(InstallProbe(), {"shortcut", Shortcut()});
  EXPECT_EQ(shortcut.values["target"], chosen + "\\locomil_acquirer.exe");

  ASSERT_NO_FATAL_FAILURE(Uninstall({}));
  EXPECT_FALSE(fs::exists(HostPath(chosen))) << Listing(HostPath(chosen));
}

// The texts of the visible dialogs once one of them shows `text` (within `timeout`); empty if none did.
std::vector<std::string> DialogTextsOnceShown(const std::string& text, std::chrono::seconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  do {
    const WineResult shown = RunUnderWine(InstallProbe(), {"dialog-texts"});
    for (const std::string& line : shown.lines) {
      if (Contains(line, text)) return shown.lines;
    }
    std::this_thread::sleep_for(500ms);
  } while (std::chrono::steady_clock::now() < until);
  return {};
}

// The uninstaller, read from its windows as a player sees them: its button was NSIS's half-width
// "ｱﾝｲﾝｽﾄｰﾙ(&U)", its page's subtitle spoke of features, its box named less than it deleted, and its
// retry box did not say how to quit the program.
TEST_F(InstalledRelease, TheUninstallersPagesAndRetryBoxSayWhatTheyDo) {
  ASSERT_NO_FATAL_FAILURE(Install());
  // A running copy that does not answer: it holds the program's guard and has no window to close.
  Child holder(UnderWine(InstallProbe(), {"hold-running-copy", "600"}), "", (Work() / "holder.log").string());
  ASSERT_TRUE(holder.WaitForLine([](const std::string& line) { return line == "held"; }, 60s));
  Child uninstaller(UnderWine(InstallFolder() + "\\uninstall.exe"), "", (Work() / "uninstaller.log").string());

  ASSERT_FALSE(DialogTextsOnceShown("次へ(&N) >", 90s).empty()) << "no confirmation page";
  ASSERT_EQ(RunUnderWine(InstallProbe(), {"press", "次へ(&N) >"}).code, 0);
  const std::vector<std::string> page = DialogTextsOnceShown("item=", 30s);
  const auto shows = [&](const std::string& line) { return std::find(page.begin(), page.end(), line) != page.end(); };
  EXPECT_TRUE(shows("Static=削除するものを選んでください。")) << testing::PrintToString(page);
  EXPECT_TRUE(shows("item=このユーザーの設定・記録の履歴・未送信の記録・ゲームデータの記録・エラーログと、保存された取得キーも削除する"))
      << testing::PrintToString(page);
  EXPECT_TRUE(shows("Button=アンインストール(&U)")) << testing::PrintToString(page);

  ASSERT_EQ(RunUnderWine(InstallProbe(), {"press", "アンインストール(&U)"}).code, 0);
  const std::string retry =
      "ロコミル取得ソフトが終了しませんでした。通知領域のアイコンを右クリックして「終了」を選んでから「再試行」を押してください。";
  const std::vector<std::string> box = DialogTextsOnceShown(retry, 90s);
  EXPECT_NE(std::find(box.begin(), box.end(), "Static=" + retry), box.end()) << testing::PrintToString(box);
  // By its identifier: the box's buttons speak the language of Windows, not the installer's.
  ASSERT_EQ(RunUnderWine(InstallProbe(), {"press", "#2"}).code, 0);  // IDCANCEL
  // Cancelled: the program stays, as the player who could not quit it has it.
  EXPECT_TRUE(fs::exists(HostPath(InstallFolder()) / "locomil_acquirer.exe"));
}

// Last, so that the second release has built while the tests above ran.
TEST(ReleaseAgain, SameSourcesGiveByteIdenticalFiles) {
  const ReleaseRun& first = SignedRelease();
  const ReleaseRun& second = SignedReleaseAgain();
  ASSERT_TRUE(Made(first));
  ASSERT_TRUE(Made(second));
  for (const std::string& name : {first.Zip().filename().string(), first.Setup().filename().string(),
                                 std::string("SHA256SUMS")}) {
    const std::string one = ReadFile(first.dist / name);
    const std::string two = ReadFile(second.dist / name);
    ASSERT_FALSE(one.empty()) << name;
    if (one == two) continue;
    const auto difference = std::mismatch(one.begin(), one.end(), two.begin(), two.end());
    ADD_FAILURE() << name << " differs between two runs: " << one.size() << " and " << two.size()
                  << " bytes, first difference at offset " << (difference.first - one.begin());
  }
}

}  // namespace
