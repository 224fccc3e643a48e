/*
 * Tests LoadConfig, SaveConfig and ForgetStoredKey in a temporary working folder, with a fake
 * credential store and fixed log hooks. Settings go to config.json, written with four-space
 * indents, CR LF and members in name order. The key goes to the store and stays in the file only
 * while the store refuses it. LoadConfig takes no DataHandler and fills the one g_dataHandler
 * points to, so each simulated start points it at a fresh one. Exact file bytes and log lines pin
 * the format, and they show the order in which settings are read.
 */
#include "app/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "account/account.h"
#include "core/data_handler.h"
#include "core/log.h"
#include "tests/support/fake_credential_store.h"
#include "tests/support/logged_bytes.h"
#include "tests/support/temp_folder.h"

namespace {


class ConfigTest : public testing::Test {
 protected:
  // The fixture sets g_dataHandler here and clears it in the destructor, so a test that swaps in a
  // local DataHandler leaves no pointer to it once the test ends.
  ConfigTest()
      : platform({[] { return LocalTime{1, 2, 3, 4, 5}; }, [](const std::string&) {}}) {
    g_dataHandler = &app;
  }
  ~ConfigTest() override { g_dataHandler = nullptr; }

  // Binary mode writes CR LF and byte-order-mark cases to the file exactly as given.
  void WriteConfig(const std::string& bytes) {
    std::ofstream file(folder.path() / "config.json", std::ios::binary);
    file << bytes;
  }
  std::string Config() const { return folder.ReadFile("config.json"); }
  std::string Log() const { return folder.ReadFile("error.log"); }
  // An error entry is the fixed head, the message, then two CR LF pairs, the shape the exact log
  // comparisons expect.
  static std::string LogLine(const std::string& message) { return kErrorHeadAtTestTime + message + "\r\n\r\n"; }

  ScopedWorkingFolder folder;
  ScopedLogHooks platform;
  FakeCredentialStore store;
  DataHandler app;
  Account account;
};

}  // namespace

TEST_F(ConfigTest, SavesOneLineASettingInNameOrderAndTheKeyOnlyInTheStore) {
  account.SetKey(u"secret-key-123");
  app.settings.launch_game = true;
  app.settings.isload_alternative = false;
  app.settings.record_game_data = true;
  app.settings.start_at_sign_in = true;
  SaveConfig(&app, account, store);
  // The file has no newline after its closing brace, and the key is nowhere in it.
  EXPECT_EQ(Config(), "{\r\n    \"isload_alternative\": false,\r\n    \"launch_game\": true,\r\n"
                      "    \"record_game_data\": true,\r\n    \"start_at_sign_in\": true\r\n}");
  EXPECT_TRUE(store.present);
  EXPECT_EQ(store.value, "secret-key-123");
  // The temporary written beside config.json must be gone after a successful save.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "config.json.tmp"));
  EXPECT_EQ(Log(), "");

  // And back, into a fresh start.
  DataHandler next;
  Account nextAccount;
  g_dataHandler = &next;
  LoadConfig(nextAccount, store);
  EXPECT_EQ(Utf8ToWide(nextAccount.key()), u"secret-key-123");
  EXPECT_TRUE(next.settings.launch_game);
  EXPECT_FALSE(next.settings.isload_alternative);
  EXPECT_TRUE(next.settings.record_game_data);
  EXPECT_TRUE(next.settings.start_at_sign_in);
  EXPECT_EQ(Log(), "");
}

TEST_F(ConfigTest, SavingAgainReplacesTheFileAndAnEmptyKeyRemovesTheEntry) {
  account.SetKey(u"k");
  SaveConfig(&app, account, store);
  account.SetKey(u"");
  app.settings.isload_alternative = true;
  // A save with an empty key asks the store to remove its entry, once, and rewrites the whole file
  // from memory rather than merging it with the old one.
  SaveConfig(&app, account, store);
  EXPECT_EQ(Config(), "{\r\n    \"isload_alternative\": true,\r\n    \"launch_game\": false,\r\n    \"record_game_data\": false,\r\n    \"start_at_sign_in\": false\r\n}");
  EXPECT_FALSE(store.present);
  EXPECT_EQ(store.removals, 1);
}

TEST_F(ConfigTest, AKeyInTheFileStayedInClearUntilASaveAndARefusingStoreLostIt) {
  // The file's key used to stay there in clear until a save, and a save dropped it even when the store refused it.
  const std::string file = "{\"key\": \"old-file-key\", \"launch_game\": true, \"isload_alternative\": true}";
  WriteConfig(file);
  // Loading a file that holds a key keeps the key in memory, moves it into the store, and rewrites
  // the file with only its remaining members, adding no defaults.
  LoadConfig(account, store);
  EXPECT_EQ(Utf8ToWide(account.key()), u"old-file-key");
  EXPECT_TRUE(app.settings.launch_game);
  EXPECT_TRUE(app.settings.isload_alternative);
  EXPECT_EQ(store.value, "old-file-key") << "the first start that reads it moves it";
  EXPECT_EQ(Config(), "{\r\n    \"isload_alternative\": true,\r\n    \"launch_game\": true\r\n}") << "the file's members only";
  // A later save writes every switch, so the two that were missing appear with false.
  SaveConfig(&app, account, store);
  EXPECT_EQ(store.value, "old-file-key");
  EXPECT_EQ(Config(), "{\r\n    \"isload_alternative\": true,\r\n    \"launch_game\": true,\r\n    \"record_game_data\": false,\r\n    \"start_at_sign_in\": false\r\n}");
  EXPECT_EQ(Log(), "");

  // A store that refuses: the file keeps the key where the user put it, through a save too.
  FakeCredentialStore refusing;
  refusing.refuses = true;
  WriteConfig(file);
  DataHandler next;
  Account nextAccount;
  g_dataHandler = &next;
  // With a store that refuses, the one attempt to move the key is made and the file is left byte
  // for byte.
  LoadConfig(nextAccount, refusing);
  EXPECT_EQ(Utf8ToWide(nextAccount.key()), u"old-file-key");
  EXPECT_EQ(refusing.writes, 1);
  EXPECT_EQ(Config(), file) << "left as the user wrote it";
  next.settings.launch_game = false;
  nextAccount.SetKey(u"typed-key");  // refused as well: never written into the file
  SaveConfig(&next, nextAccount, refusing);
  // The save keeps the file's old key, not the typed one, so the file still gives the next start a
  // key.
  EXPECT_EQ(Config(), "{\r\n    \"isload_alternative\": true,\r\n    \"key\": \"old-file-key\",\r\n"
                      "    \"launch_game\": false,\r\n    \"record_game_data\": false,\r\n    \"start_at_sign_in\": false\r\n}");
  DataHandler third;
  Account thirdAccount;
  g_dataHandler = &third;
  LoadConfig(thirdAccount, refusing);
  EXPECT_EQ(Utf8ToWide(thirdAccount.key()), u"old-file-key") << "the next start still has the key";
  EXPECT_EQ(Log(), "");
}

// 取得キーを変更…: no later start may find the key given up, in the store or in the file; when the
// store keeps it, error.log says so.
TEST_F(ConfigTest, AKeyGivenUpIsFoundByNoLaterStart) {
  constexpr char kSwitches[] = "{\"isload_alternative\": true, \"launch_game\": true}";
  struct Case {
    const char* name;
    bool stored;        // the store holds the key
    bool storeRefuses;  // it refuses to remove it
    const char* file;   // config.json before; "" for none
    bool forgotten;
    const char* fileAfter;
    const char* log;
  } cases[] = {
      {"in the store", true, false, kSwitches, true, kSwitches, ""},
      {"none stored, no file", false, false, "", true, "", ""},
      {"left in the file by a store that refused to take it", false, false,
       "{\"isload_alternative\": true, \"key\": \"old-key\", \"launch_game\": true}", true,
       "{\r\n    \"isload_alternative\": true,\r\n    \"launch_game\": true\r\n}", ""},
      {"a store that keeps it", true, true, kSwitches, false, kSwitches,
       "ForgetStoredKey: the credential store kept it"},
  };
  // Each case builds its own store and removes the file and the log, so the cases share only the
  // folder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(folder.path() / "error.log");
    std::filesystem::remove(folder.path() / "config.json");
    if (*c.file != '\0') WriteConfig(c.file);
    FakeCredentialStore store;
    store.present = c.stored;
    store.value = c.stored ? "old-key" : "";
    store.refuses = c.storeRefuses;

    // True means no later start can find a key: the entry removed, none there to begin with, or
    // the key struck from the file.
    EXPECT_EQ(ForgetStoredKey(store), c.forgotten);

    EXPECT_EQ(Config(), c.fileAfter) << "the file's other members stay as they were";
    if (*c.log == '\0') {
      EXPECT_EQ(Log(), "");
    } else {
      EXPECT_EQ(Log(), LogLine(c.log));
    }
    Account next;
    // The same store is read back, so the key found must be the opposite of what ForgetStoredKey
    // returned.
    LoadConfig(next, store);
    EXPECT_EQ(next.HasKey(), !c.forgotten) << "the next start found " << next.key();
  }
}

TEST_F(ConfigTest, TheStoredKeyWinsOverAKeyLeftInTheFile) {
  store.present = true;
  store.value = "stored-\xE3\x82\xAD";  // stored-キ
  // The file's key must lose to the stored one.
  WriteConfig("{\"key\": \"stale\"}");
  LoadConfig(account, store);
  // The stored UTF-8 bytes come back as the wide form that was typed.
  EXPECT_EQ(Utf8ToWide(account.key()), u"stored-キ");
}

TEST_F(ConfigTest, FilesThatLoadWithoutALogLine) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    // Table rows with five initialisers leave signIn value-initialised to false.
    bool launch, alternative, record, signIn;
  } cases[] = {
      // A first start in an empty folder used to log a parse error of empty input.
      {"no file: the first start", nullptr, false, false, false},
      {"an empty file", "", false, false, false},
      {"nothing but white space", " \r\n\t\r\n", false, false, false},
      {"empty object", "{}", false, false, false},
      {"array", "[true, true]", false, false, false},
      {"number", "42", false, false, false},
      {"string", "\"launch_game\"", false, false, false},
      {"other members", "{\"volume\": 3, \"launch_game\": true}", true, false, false},
      {"byte order mark and CR LF", "\xEF\xBB\xBF{\r\n  \"isload_alternative\": true\r\n}\r\n", false, true, false},
      {"recording on", "{\"record_game_data\": true, \"launch_game\": true}", true, false, true},
      {"start at sign-in, as the installer writes it", "{\"start_at_sign_in\": true}", false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataHandler fresh;
    Account freshAccount;
    g_dataHandler = &fresh;
    std::filesystem::remove(folder.path() / "config.json");
    // A null file means nothing is written after the removal: the first-start case.
    if (c.file != nullptr) WriteConfig(c.file);
    LoadConfig(freshAccount, store);
    EXPECT_EQ(fresh.settings.launch_game, c.launch);
    EXPECT_EQ(fresh.settings.isload_alternative, c.alternative);
    EXPECT_EQ(fresh.settings.record_game_data, c.record);
    EXPECT_EQ(fresh.settings.start_at_sign_in, c.signIn);
    EXPECT_FALSE(freshAccount.HasKey());
    EXPECT_EQ(Log(), "");
  }
}

// Each failing file logs one line with the JSON library's exception text and keeps whatever was
// read before the failure. The expected values show the order key, launch_game,
// isload_alternative, start_at_sign_in, record_game_data, whatever the order in the file. For
// instance, an isload_alternative of true is kept when start_at_sign_in fails after it.
TEST_F(ConfigTest, FilesThatFailLogOneLineAndStopWhereTheyFailed) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    std::string message;
    const char16_t* key;
    bool launch;
    bool alternative = false;
    // Defaults let the early cases leave out the switches that are never reached.
    bool signIn = false;
  } cases[] = {
      {"a byte order mark alone", "\xEF\xBB\xBF",
       "LoadSetting: [json.exception.parse_error.101] parse error at line 1, column 4: syntax error while parsing "
       "value - unexpected end of input; expected '[', '{', or a literal",
       u"", false},
      {"cut off after its first member", "{\"launch_game\": true,",
       "LoadSetting: [json.exception.parse_error.101] parse error at line 1, column 22: syntax error while parsing "
       "object key - unexpected end of input; expected string literal",
       u"", false},
      {"not JSON", "{launch_game: true}",
       "LoadSetting: [json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing "
       "object key - invalid literal",
       u"", false},
      {"key not a string", "{\"key\": 5, \"launch_game\": true}",
       "LoadSetting: [json.exception.type_error.302] type must be string, but is number", u"", false},
      {"launch_game as a string", "{\"key\": \"k1\", \"launch_game\": \"true\", \"isload_alternative\": true}",
       "LoadSetting: [json.exception.type_error.302] type must be boolean, but is string", u"k1", false},
      {"isload_alternative as a number, read before record_game_data",
       "{\"launch_game\": true, \"isload_alternative\": 1, \"record_game_data\": true}",
       "LoadSetting: [json.exception.type_error.302] type must be boolean, but is number", u"", true},
      {"start_at_sign_in as a string, read before record_game_data",
       "{\"start_at_sign_in\": \"yes\", \"isload_alternative\": true, \"record_game_data\": true}",
       "LoadSetting: [json.exception.type_error.302] type must be boolean, but is string", u"", false, true},
      {"record_game_data as a string, read last",
       "{\"launch_game\": true, \"start_at_sign_in\": true, \"record_game_data\": \"yes\"}",
       "LoadSetting: [json.exception.type_error.302] type must be boolean, but is string", u"", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(folder.path() / "config.json");
    std::filesystem::remove(folder.path() / "error.log");
    store.Remove();  // a key an earlier case's file held has moved into the store
    if (c.file != nullptr) WriteConfig(c.file);
    DataHandler fresh;
    Account freshAccount;
    g_dataHandler = &fresh;
    LoadConfig(freshAccount, store);
    EXPECT_EQ(Log(), LogLine(c.message));
    // Only cases that read no key check the file unchanged, because a key that was read is moved
    // into the store and the file is rewritten.
    if (c.file != nullptr && c.key[0] == u'\0') EXPECT_EQ(Config(), c.file) << "a file that fails is left as it was";
    EXPECT_EQ(Utf8ToWide(freshAccount.key()), c.key);
    EXPECT_EQ(fresh.settings.launch_game, c.launch);
    EXPECT_EQ(fresh.settings.isload_alternative, c.alternative);
    EXPECT_EQ(fresh.settings.start_at_sign_in, c.signIn);
    EXPECT_FALSE(fresh.settings.record_game_data);
  }
}

TEST_F(ConfigTest, AStoredKeySurvivesAFileThatCannotBeRead) {
  store.present = true;
  store.value = "stored";
  WriteConfig("not json");
  // A file that cannot be parsed is logged, but the stored key still loads.
  LoadConfig(account, store);
  EXPECT_EQ(Utf8ToWide(account.key()), u"stored");
  EXPECT_NE(Log(), "");
}

TEST_F(ConfigTest, AParseErrorNeverCopiesTheKeyIntoTheLog) {
  // The parser's message quotes the text it last read, which used to put a clear-text key into
  // error.log when the file broke off inside it.
  const std::string key = "QX7-secret-0042";
  // The file breaks off inside the key's string, or the string holds a control byte or an invalid
  // byte. In each case the parser stops at a point where its message could quote the key, so only
  // the fixed start of the message is compared and the key's first letters must appear nowhere in
  // the log.
  for (const std::string& file : {"{\"key\": \"" + key, "{\"key\": \"" + key + "\x01\"}", "{\"key\": \"" + key + "\xFF\"}"}) {
    SCOPED_TRACE(file);
    std::filesystem::remove(folder.path() / "error.log");
    WriteConfig(file);
    LoadConfig(account, store);
    const std::string log = Log();
    EXPECT_EQ(log.rfind(std::string(kErrorHeadAtTestTime) + "LoadSetting: [json.exception.parse_error.101] parse error at line 1, ", 0),
              0u)
        << log;
    EXPECT_EQ(log.find("QX7"), std::string::npos) << log;
  }
}

TEST_F(ConfigTest, AFolderThatCannotBeWrittenIsSilentAndKeepsTheOldFile) {
  WriteConfig("{\"launch_game\": true}");
  account.SetKey(u"the-key");
  app.settings.isload_alternative = true;
  // Where nothing can be created: the file and its temporary both stand as folders.
  std::filesystem::create_directories(folder.path() / "sub" / "config.json" / "x");
  std::filesystem::create_directories(folder.path() / "sub" / "config.json.tmp" / "x");
  // The working folder is where SaveConfig writes, and it is moved back before the checks read
  // from the test folder.
  std::filesystem::current_path(folder.path() / "sub");
  SaveConfig(&app, account, store);
  std::filesystem::current_path(folder.path());
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "sub" / "config.json"));
  EXPECT_EQ(Config(), "{\"launch_game\": true}");
  EXPECT_EQ(Log(), "");
  // Nothing is logged in either folder, and the settings in memory are left as they were.
  EXPECT_EQ(folder.ReadFile("sub/error.log"), "");
  EXPECT_EQ(Utf8ToWide(account.key()), u"the-key") << "the settings in memory stay";
  EXPECT_TRUE(app.settings.isload_alternative);
}

TEST_F(ConfigTest, AStoreThatRefusesIsSilentAndTheSwitchesAreStillSaved) {
  store.refuses = true;
  account.SetKey(u"the-key");
  app.settings.launch_game = true;
  SaveConfig(&app, account, store);
  // The refused write is tried once, and the switches are still saved without the key.
  EXPECT_EQ(store.writes, 1);
  EXPECT_EQ(Config(), "{\r\n    \"isload_alternative\": false,\r\n    \"launch_game\": true,\r\n    \"record_game_data\": false,\r\n    \"start_at_sign_in\": false\r\n}");
  EXPECT_EQ(Config().find("the-key"), std::string::npos);
  EXPECT_EQ(Utf8ToWide(account.key()), u"the-key");
  EXPECT_EQ(Log(), "");
}

TEST_F(ConfigTest, AStoredEntryThatIsNotUtf8IsNoKeyAndTheFileStillLoads) {
  store.present = true;
  store.value = "\xFF\xFE";
  WriteConfig("{\"key\": \"from-file\", \"launch_game\": true}");
  LoadConfig(account, store);
  EXPECT_EQ(Utf8ToWide(account.key()), u"from-file");
  EXPECT_TRUE(app.settings.launch_game);
  // A stored entry whose bytes are not valid UTF-8 is logged as a conversion failure and then
  // ignored, so the file's key is used and the rest of the file still loads.
  EXPECT_EQ(Log(), LogLine("LoadSetting: bad conversion"));
}
