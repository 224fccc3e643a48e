// The settings with the real Credential Manager of the test's Wine prefix.

#include <gtest/gtest.h>

#include <fstream>

#include "app/config.h"
#include "account/account.h"
#include "core/data_handler.h"
#include "platform/credential_store.h"
#include "core/log.h"
#include "tests/support/temp_folder.h"

namespace {

class RealStoreConfigTest : public testing::Test {
 protected:
  // The constructor removes any stored entry before the test and the destructor removes it again,
  // so each run starts and ends with an empty system store; g_dataHandler points at this fixture's
  // DataHandler only while the test runs and is set back to null before app is destroyed.
  RealStoreConfigTest() : platform({[] { return LocalTime{1, 2, 3, 4, 5}; }, [](const std::string&) {}}) {
    store.Remove();
    g_dataHandler = &app;
  }
  ~RealStoreConfigTest() override {
    g_dataHandler = nullptr;
    store.Remove();
  }

  ScopedWorkingFolder folder;
  ScopedLogHooks platform;
  // The system-wide store keeps its entry after the process ends, which is why the fixture clears
  // it on both sides of the test.
  platform::CredentialStore& store = platform::SystemCredentialStore();
  DataHandler app;
  Account account;
};

}  // namespace

TEST_F(RealStoreConfigTest, AKeyInTheFileMovesIntoTheCredentialManagerAndNeverBackIntoAFile) {
  const std::string key = "Zk9-3f7a-\xE3\x82\xAD";  // ends in キ
  {
    std::ofstream file(folder.path() / "config.json", std::ios::binary);
    file << "{\"isload_alternative\": false, \"key\": \"" << key << "\", \"launch_game\": true}";
  }
  // Loading reads the key from the file, and the save below must move it into the store and write
  // the file without it.
  LoadConfig(account, store);
  ASSERT_EQ(account.key(), key);
  SaveConfig(&app, account, store);

  std::string stored;
  ASSERT_TRUE(store.Read(stored));
  EXPECT_EQ(stored, key);
  // The file keeps every other setting, one per CRLF line with a four-space indent, and gains
  // record_game_data and start_at_sign_in as false though the input lacked them.
  EXPECT_EQ(folder.ReadFile("config.json"), "{\r\n    \"isload_alternative\": false,\r\n    \"launch_game\": true,\r\n"
                                            "    \"record_game_data\": false,\r\n    \"start_at_sign_in\": false\r\n}");

  // The next start takes it from the store alone, and a broken file does not leak it into the log.
  {
    std::ofstream file(folder.path() / "config.json", std::ios::binary);
    // The file is cut off inside the key's text, so parsing fails and logs, and the log must hold
    // no part of the key.
    file << "{\"key\": \"" << key;
  }
  DataHandler next;
  Account nextAccount;
  // The second start reports through its own DataHandler.
  g_dataHandler = &next;
  LoadConfig(nextAccount, store);
  EXPECT_EQ(nextAccount.key(), key);
  const std::string log = folder.ReadFile("error.log");
  EXPECT_NE(log, "");
  EXPECT_EQ(log.find("Zk9"), std::string::npos) << log;

  // An empty key saved afterwards must delete the stored entry, not store an empty one.
  nextAccount.SetKey(u"");
  SaveConfig(&next, nextAccount, store);
  EXPECT_FALSE(store.Read(stored)) << "an empty key removes the entry";
}
