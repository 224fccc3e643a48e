#include "app/config.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "account/account.h"
#include "core/data_handler.h"
#include "core/log.h"
#include "platform/credential_store.h"

namespace {

constexpr char kConfigFile[] = "config.json";
constexpr char kConfigTempFile[] = "config.json.tmp";

// The whole file as bytes; "" when it cannot be opened.
std::string ReadConfigFile() {
  std::string content;
  if (std::FILE* file = std::fopen(kConfigFile, "rb")) {
    char chunk[4096];
    std::size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, count);
    std::fclose(file);
  }
  return content;
}

// No file, or one with nothing but white space in it: the first start (or a file made empty by
// hand), whose defaults are what the user has. Anything else goes to the parser, and a file that
// fails to parse is logged with its reason.
bool HoldsNoSettings(const std::string& content) {
  return content.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The parser's messages end with the text it last read ("; last read: '...'"), which may be the
// account key of a file that still holds one: the log keeps the position and the reason only.
std::string LoggableMessage(const std::exception& error) {
  std::string message = error.what();
  if (dynamic_cast<const nlohmann::json::parse_error*>(&error) != nullptr) {
    const std::size_t cut = message.find("; last read: ");
    if (cut != std::string::npos) message.erase(cut);
  }
  return message;
}

// The written form: indentation of 4, CR LF line ends, no line end after the closing brace. The line
// ends are those of Windows text files on both builds, so the native tests check the very bytes the
// product writes.
std::string WrittenForm(const nlohmann::json& settings) {
  const std::string dumped = settings.dump(4);
  std::string text;
  for (char c : dumped) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
}

// Replaces "config.json" only once the new content is wholly on disk, so a failed save (disk full)
// leaves the previous file for the next start.
bool ReplaceConfigFile(const std::string& text) {
  std::FILE* file = std::fopen(kConfigTempFile, "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  std::error_code error;
  if (written && closed) {
    // Replaces an existing file on Windows too (MoveFileExW), where the C library's rename refuses to.
    std::filesystem::rename(kConfigTempFile, kConfigFile, error);
    if (!error) return true;
  }
  std::filesystem::remove(kConfigTempFile, error);
  return false;
}

// A key the user wrote into the file goes into the protected storage at the first start that reads
// it. The file loses it only once the store holds it: a store that refuses leaves the file as the
// user wrote it, so the key is there again at the next start.
void MoveFileKeyIntoStore(platform::CredentialStore& store, nlohmann::json settings, const std::string& key) {
  if (key.empty() || !store.Write(key)) return;
  settings.erase("key");
  ReplaceConfigFile(WrittenForm(settings));
}

// The key member of the file as it stands, when it holds one.
std::optional<std::string> KeyLeftInTheFile() {
  const nlohmann::json settings = nlohmann::json::parse(ReadConfigFile(), nullptr, false);
  if (!settings.is_object() || !settings.contains("key") || !settings["key"].is_string()) return std::nullopt;
  return settings["key"].get<std::string>();
}

}  // namespace

void LoadConfig(Account& account, platform::CredentialStore& store) {
  DataHandler* app = g_dataHandler;
  bool keyFromStore = false;
  try {
    std::string stored;
    if (store.Read(stored)) {
      account.SetKey(Utf8ToWide(stored));
      keyFromStore = true;
    }
  } catch (const std::exception& error) {
    // A stored entry that is not UTF-8 is no key; the file may still hold one.
    WriteLog(LogError, "LoadSetting: " + LoggableMessage(error));
  }

  try {
    const std::string content = ReadConfigFile();
    if (HoldsNoSettings(content)) return;
    const nlohmann::json settings = nlohmann::json::parse(content);
    if (!settings.is_object()) return;
    if (settings.contains("key")) {
      const std::string key = settings.at("key").get<std::string>();
      if (!keyFromStore) {
        account.SetKey(Utf8ToWide(key));
        MoveFileKeyIntoStore(store, settings, key);
      }
    }
    if (settings.contains("launch_game")) app->settings.launch_game = settings.at("launch_game").get<bool>();
    if (settings.contains("isload_alternative"))
      app->settings.isload_alternative = settings.at("isload_alternative").get<bool>();
    if (settings.contains("start_at_sign_in")) app->settings.start_at_sign_in = settings.at("start_at_sign_in").get<bool>();
    if (settings.contains("record_game_data")) app->settings.record_game_data = settings.at("record_game_data").get<bool>();
  } catch (const std::exception& error) {
    WriteLog(LogError, "LoadSetting: " + LoggableMessage(error));
  } catch (...) {
    WriteLog(LogError, "LoadSetting: UNKNOWN");
  }
}

void SaveConfig(DataHandler* app, const Account& account, platform::CredentialStore& store) {
  try {
    const std::string key = account.key();
    bool keyStored = false;
    if (key.empty()) {
      store.Remove();
    } else {
      keyStored = store.Write(key);
    }
    nlohmann::json settings = nlohmann::json::object();
    settings["launch_game"] = app->settings.launch_game.load();
    settings["isload_alternative"] = app->settings.isload_alternative.load();
    settings["start_at_sign_in"] = app->settings.start_at_sign_in.load();
    settings["record_game_data"] = app->settings.record_game_data.load();
    // Until the store holds a key, one the user put into the file stays there (see
    // MoveFileKeyIntoStore); no other key is ever written into the file.
    if (!keyStored) {
      if (const std::optional<std::string> fileKey = KeyLeftInTheFile()) settings["key"] = *fileKey;
    }
    ReplaceConfigFile(WrittenForm(settings));
  } catch (...) {
    // Saving never reports a failure; the settings in memory stay as they are.
  }
}

bool ForgetStoredKey(platform::CredentialStore& store) {
  std::string failure;
  if (!store.Remove()) failure = "the credential store kept it";
  if (KeyLeftInTheFile()) {
    nlohmann::json settings = nlohmann::json::parse(ReadConfigFile(), nullptr, false);
    settings.erase("key");
    if (!ReplaceConfigFile(WrittenForm(settings))) {
      failure += std::string(failure.empty() ? "" : "; ") + "config.json could not be written without it";
    }
  }
  if (failure.empty()) return true;
  WriteLog(LogError, "ForgetStoredKey: " + failure);
  return false;
}
