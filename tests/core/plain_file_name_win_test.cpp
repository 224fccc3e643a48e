// A name in the working folder or in recordings\ that is not text (an unpaired surrogate, which any
// program of the user can put there) used to stop the program at every start: the folder walks
// converted each name with path::string(), which throws for it. Made here as a player's machine
// would have it, with CreateFileW.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/log.h"
#include "core/plain_file_name.h"
#include "gamelink/recordings_folder.h"
#include "server/outbox.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// A file whose name holds a lone high surrogate; the test fails unless the folder really holds it
// with that very name and the narrow conversion really refuses it.
class NameNotText {
 public:
  explicit NameNotText(std::wstring fileName) : name(std::move(fileName)) {
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << "CreateFileW: error " << GetLastError();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    const fs::path path(name);
    bool listed = false;
    for (const fs::directory_entry& entry : fs::directory_iterator(path.parent_path().empty() ? "." : path.parent_path())) {
      if (entry.path().filename().native() != path.filename().native()) continue;
      listed = true;
      EXPECT_THROW(entry.path().filename().string(), std::exception) << "the name converts: not the case tested";
    }
    EXPECT_TRUE(listed) << "the folder does not list the name as it was made";
  }
  ~NameNotText() { DeleteFileW(name.c_str()); }
  bool Exists() const { return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES; }

 private:
  std::wstring name;
};

class NamesNotTextTest : public testing::Test {
 protected:
  NamesNotTextTest() : hooks(LogHooks{[] { return LocalTime{12, 17, 3, 4, 5}; }, [](const std::string&) {}}) {}
  std::string Log() const { return folder.ReadFile("error.log"); }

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
  const std::string key = "K3y-0f-the-first-account-7f3a9c21";
  {
    Outbox aside("outbox.db.broken-20261216-154100");  // set aside by an earlier run
    ASSERT_TRUE(aside.Open());
    aside.Append({0, "end", FormFields{{"session", ""}, {"type", "end"}}, std::nullopt, 1, ""}, Outbox::KeyTag(key));
  }
  NameNotText planted(L"outbox.db.broken-20261216-154200\xD800");

  Outbox outbox;
  ASSERT_TRUE(outbox.Open()) << Log();
  EXPECT_EQ(outbox.Pending(Outbox::KeyTag(key)).size(), 1u) << Log();
  EXPECT_NE(Log().find("[ERROR] Outbox Open: outbox.db.broken-20261216-154100 was set aside earlier; the file is "
                       "kept as outbox.db.broken-20261216-154100.taken-back; 1 rows came back"),
            std::string::npos)
      << Log();
  EXPECT_EQ(Log().find("[ERROR]"), Log().rfind("[ERROR]")) << "one entry: " << Log();
  EXPECT_TRUE(planted.Exists()) << "another program's file is left alone";
}

TEST_F(NamesNotTextTest, RecordingsAreCountedKeptInBoundsAndFlushedBesideSuchAName) {
  fs::create_directories("recordings");
  for (const char* ours : {"recordings/20261215-100000.gamerec", "recordings/20261216-100000.gamerec"}) {
    std::FILE* file = std::fopen(ours, "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(std::string(300, 'x').data(), 1, 300, file);
    std::fclose(file);
  }
  NameNotText planted(L"recordings\\20261214-100000\xD800.gamerec");

  const RecordingsFolder recordings(kRecordingsFolder, 3, 1000);
  ASSERT_EQ(recordings.Recordings().size(), 2u);
  std::string error;
  auto output = recordings.Start(LocalDateTime{2026, 12, 17, 3, 4, 5}, error);
  ASSERT_NE(output, nullptr) << error;
  // 600 bytes of others and 500 new ones pass the bound of 1000: the oldest of ours goes, found by a
  // walk of the folder.
  ASSERT_TRUE(output->Append(std::string(500, 'r'), error)) << error;
  EXPECT_FALSE(fs::exists("recordings/20261215-100000.gamerec"));
  EXPECT_TRUE(fs::exists("recordings/20261216-100000.gamerec"));
  EXPECT_TRUE(planted.Exists()) << "another program's file is left alone";
  EXPECT_EQ(Log(), "");
}
