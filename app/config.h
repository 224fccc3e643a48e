#pragma once
// The user's settings between runs: the two switches in "config.json" in the working directory, the
// account key in the platform's protected storage (platform/credential_store.h), never in the file.

class DataHandler;

// Start-up, main thread: copies the stored key and the file's switches into g_dataHandler. A key
// still found in the file (written by an older setup) is taken when the store holds none; the next
// SaveConfig moves it into the store. A file that cannot be read is one ERROR entry
// "LoadSetting: ..." and leaves the remaining settings at their defaults.
void LoadConfig();

// Writes the key into the protected storage (an empty key removes the entry) and the switches into
// "config.json". Never reports a failure: the settings in memory stay as they are.
void SaveConfig(DataHandler* app);
