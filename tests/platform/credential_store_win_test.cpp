// The account key in the Credential Manager of the test's Wine prefix.

#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include "platform/credential_store.h"

namespace {

class CredentialStoreTest : public testing::Test {
 protected:
  CredentialStoreTest() { store.Remove(); }
  ~CredentialStoreTest() override { store.Remove(); }

  platform::CredentialStore& store = platform::SystemCredentialStore();
};

}  // namespace

TEST_F(CredentialStoreTest, KeepsTheKeyAsUtf8InAGenericCredential) {
  std::string secret;
  EXPECT_FALSE(store.Read(secret)) << "an entry was left over: " << secret;

  const std::string key = "ab12-\xE3\x82\xAD\xE3\x83\xBC";  // ab12-キー
  ASSERT_TRUE(store.Write(key));
  ASSERT_TRUE(store.Read(secret));
  EXPECT_EQ(secret, key);

  // What any other program of the user sees: one generic credential holding the UTF-8 bytes.
  PCREDENTIALW credential = nullptr;
  ASSERT_TRUE(CredReadW(L"LocomilAcquirer/AccountKey", CRED_TYPE_GENERIC, 0, &credential)) << GetLastError();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize), key);
  EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
  CredFree(credential);

  ASSERT_TRUE(store.Write("second"));
  ASSERT_TRUE(store.Read(secret));
  EXPECT_EQ(secret, "second") << "a write replaces the entry";
}

TEST_F(CredentialStoreTest, RemovingTakesTheEntryAwayAndAMissingEntryIsNoFailure) {
  ASSERT_TRUE(store.Write("key"));
  EXPECT_TRUE(store.Remove());
  std::string secret;
  EXPECT_FALSE(store.Read(secret));
  EXPECT_TRUE(store.Remove());
}
