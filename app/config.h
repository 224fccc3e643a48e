#pragma once
// The user's settings between runs: the switches in "config.json" in the working directory, the
// account key in the platform's protected storage (platform/credential_store.h), never in the file.
// Start-up hands both operations the platform's store; tests hand in their own.

class Account;
class DataHandler;
namespace platform {
class CredentialStore;
}

// Start-up, main thread: copies the stored key into `account` and the file's switches into
// g_dataHandler. A key still found in the file (written by an older setup, or by hand) is taken
// when the store holds none, and moves into the store at once: the file is rewritten without it
// once the store has taken it, and left as it is when the store refuses. A file that cannot be read
// is one ERROR entry "LoadSetting: ..." and leaves the remaining settings at their defaults.
void LoadConfig(Account& account, platform::CredentialStore& store);

// Writes the account's key into the protected storage (an empty key removes the entry) and the switches into
// "config.json"; a key the user left in the file stays there until the store has taken a key. Never
// reports a failure: the settings in memory stay as they are.
void SaveConfig(DataHandler* app, const Account& account, platform::CredentialStore& store);

// The player changes the key (the main window's "取得キーを変更…"): the stored key goes from the
// protected storage, and from "config.json" where a store that refused it left it, so that no later
// start finds it. False, with one ERROR entry, when either still holds it.
bool ForgetStoredKey(platform::CredentialStore& store);
