// A name in the working folder or in recordings\ that is not text (an unpaired surrogate, which any
// program of the user can put there) used to stop the program at every start: the folder walks
// converted each name with path::string(), which throws for it. Made here as a player's machine
// would have it, with CreateFileW.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdio>
#include <string>

#include "core/log.h"
#include "core/plain_file_name.h"
#include "gamelink/recordings_folder.h"
#include "account/account.h"
#include "storage/outbox.h"
#include "tests/support/temp_folder.h"
#include "wire/end_record.h"

namespace {

namespace fs = std::filesystem;

// Another program's file in the folder, made with CreateFileW; the test fails unless the folder
// really lists it with that very name. Windows takes a name with a lone surrogate (which the narrow
// conversion refuses); Wine 8.0 does not (CreateFileW fails with error 2, and it lists a Unix name
// that is not UTF-8 with U+FFFD in its place), so there such a name cannot be made at all.
class ForeignFile {
 public:
  explicit ForeignFile(std::wstring fileName) : name(std::move(fileName)) {
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    made = file != INVALID_HANDLE_VALUE;
    error = GetLastError();
    if (!made) return;
    CloseHandle(file);
    const fs::path path(name);
    bool listed = false;
    for (const fs::directory_entry& entry : fs::directory_iterator(path.parent_path().empty() ? "." : path.parent_path())) {
      listed = listed || entry.path().filename().native() == path.filename().native();
    }
    EXPECT_TRUE(listed) << "the folder does not list the name as it was made";
  }
  ~ForeignFile() { DeleteFileW(name.c_str()); }
  bool Exists() const { return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES; }

  bool made = false;
  DWORD error = 0;

 private:
  std::wstring name;
};

// The names tried beside ours: one that is no text (where the system takes it), one that is text
// but none of ours.
struct ForeignName {
  const char* what;
  const wchar_t* suffix;  // added to a name of ours
  bool mustBeMade;
};
const ForeignName kForeignNames[] = {
    {"a lone surrogate", L"\xD800", false},
    {"Japanese text", L"\x8A18\x9332", true},
};

class NamesNotTextTest : public testing::Test {
 protected:
  NamesNotTextTest() : hooks(LogHooks{[] { return LocalTime{12, 17, 3, 4, 5}; }, [](const std::string&) {}}) {}
  std::string Log() const { return folder.ReadFile("error.log"); }
  void OpensBeside(const fs::path& dir, const ForeignFile& planted);
  void RecordsBeside(const fs::path& dir, const ForeignFile& planted);

  ScopedWorkingFolder folder;
  ScopedLogHooks hooks;
};

}  // namespace

TEST(PlainFileName, TakesOnlyNamesOfPrintableAsciiAndNeverThrows) {
  struct Case {
    const wchar_t* path;
    const char* expected;  // nullptr: none
  } cases[] = {
      {L"outbox.db", "outbox.db"},
      {L"recordings\\20261217-031736.gamerec", "20261217-031736.gamerec"},
      {L"outbox.db.broken-20261216-154200\xD800", nullptr},  // a lone high surrogate
      {L"\xDC00outbox.db", nullptr},                         // a lone low surrogate
      {L"\xD83D\xDE83.gamerec", nullptr},                    // a whole pair: text, but none of ours
      {L"記録.gamerec", nullptr},
      {L"tab\there", nullptr},
  };
  // What the folder walks used to do with such a name: the library's narrow conversion throws.
  EXPECT_THROW(fs::path(L"outbox.db.broken-20261216-154200\xD800").filename().string(), std::exception);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(fs::path(c.path).native()));
    const std::optional<std::string> name = PlainFileName(fs::path(c.path));
    if (c.expected == nullptr) {
      EXPECT_FALSE(name.has_value()) << *name;
    } else {
      EXPECT_EQ(name.value_or("(none)"), c.expected);
    }
  }
}

TEST_F(NamesNotTextTest, TheOutboxOpensAndStillTakesBackAFileSetAsideBesideSuchAName) {
  for (const ForeignName& foreign : kForeignNames) {
    SCOPED_TRACE(foreign.what);
    const fs::path dir = fs::path("case") / foreign.what;
    fs::create_directories(dir);
    ForeignFile planted((dir / (std::wstring(L"outbox.db.broken-20261216-154200") + foreign.suffix)).wstring());
    if (!planted.made) {
      EXPECT_FALSE(foreign.mustBeMade) << "CreateFileW: error " << planted.error;
      std::printf("[ NOTE     ] %s: this system refuses the name (CreateFileW error %lu)\n", foreign.what, planted.error);
      continue;
    }
    OpensBeside(dir, planted);
  }
}

void NamesNotTextTest::OpensBeside(const fs::path& dir, const ForeignFile& planted) {
  fs::remove("error.log");
  const std::string key = "K3y-0f-the-first-account-7f3a9c21";
  {
    Outbox aside(dir / "outbox.db.broken-20261216-154100");  // set aside by an earlier run
    ASSERT_TRUE(aside.Open());
    aside.Append({0, RecordKind::End, EndFields("", ""), std::nullopt, 1, ""}, Account::KeyTag(key));
  }
  Outbox outbox(dir / "outbox.db");
  ASSERT_TRUE(outbox.Open()) << Log();
  EXPECT_EQ(outbox.Pending(Account::KeyTag(key)).size(), 1u) << Log();
  EXPECT_NE(Log().find("[ERROR] Outbox Open: outbox.db.broken-20261216-154100 was set aside earlier; the file is "
                       "kept as outbox.db.broken-20261216-154100.taken-back; 1 rows came back"),
            std::string::npos)
      << Log();
  EXPECT_EQ(Log().find("[ERROR]"), Log().rfind("[ERROR]")) << "one entry: " << Log();
  EXPECT_TRUE(planted.Exists()) << "another program's file is left alone";
}

TEST_F(NamesNotTextTest, RecordingsAreCountedAndKeptInBoundsBesideSuchAName) {
  for (const ForeignName& foreign : kForeignNames) {
    SCOPED_TRACE(foreign.what);
    const fs::path dir = fs::path("case") / foreign.what;
    fs::create_directories(dir);
    ForeignFile planted((dir / (std::wstring(L"20261214-100000") + foreign.suffix + L".gamerec")).wstring());
    if (!planted.made) {
      EXPECT_FALSE(foreign.mustBeMade) << "CreateFileW: error " << planted.error;
      std::printf("[ NOTE     ] %s: this system refuses the name (CreateFileW error %lu)\n", foreign.what, planted.error);
      continue;
    }
    RecordsBeside(dir, planted);
  }
}

void NamesNotTextTest::RecordsBeside(const fs::path& dir, const ForeignFile& planted) {
  fs::remove("error.log");
  for (const char* ours : {"20261215-100000.gamerec", "20261216-100000.gamerec"}) {
    std::FILE* file = _wfopen((dir / ours).c_str(), L"wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(std::string(300, 'x').data(), 1, 300, file);
    std::fclose(file);
  }
  const RecordingsFolder recordings(dir, 3, 1000);
  ASSERT_EQ(recordings.Recordings().size(), 2u);
  std::string error;
  auto output = recordings.Start(LocalDateTime{2026, 12, 17, 3, 4, 5}, error);
  ASSERT_NE(output, nullptr) << error;
  // 600 bytes of others and 500 new ones pass the bound of 1000: the oldest of ours goes, found by a
  // walk of the folder.
  ASSERT_TRUE(output->Append(std::string(500, 'r'), error)) << error;
  EXPECT_FALSE(fs::exists(dir / "20261215-100000.gamerec"));
  EXPECT_TRUE(fs::exists(dir / "20261216-100000.gamerec"));
  EXPECT_TRUE(planted.Exists()) << "another program's file is left alone";
  EXPECT_EQ(Log(), "");
}
