#pragma once
// The folder "recordings" in the working folder: one file per attach, named by the local date and
// time the recording started ("20261217-031736.gamerec", "_2" added when that name is taken) and by
// nothing of the game's, and kept within bounds: at most the 50 newest files and 500 MB together,
// the oldest deleted first. Only files named like ours are counted or deleted.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gamelink/game_recorder.h"

inline constexpr char kRecordingsFolder[] = "recordings";
inline constexpr std::size_t kMaxRecordingFiles = 50;
inline constexpr std::uint64_t kMaxRecordingBytes = 500ull * 1024 * 1024;

struct LocalDateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

class RecordingsFolder {
 public:
  explicit RecordingsFolder(std::filesystem::path folder = kRecordingsFolder, std::size_t maxFiles = kMaxRecordingFiles,
                            std::uint64_t maxBytes = kMaxRecordingBytes);

  // Creates the folder if need be, deletes the oldest recordings until the new one is the
  // `maxFiles`-th, and opens a new file named for `started`. Its appends keep all recordings within
  // `maxBytes` by deleting the oldest others; one that cannot fit even alone fails. Null, with the
  // reason, when the folder or the file cannot be made.
  std::unique_ptr<RecordingOutput> Start(const LocalDateTime& started, std::string& error) const;

  // Our recordings in the folder, oldest first.
  std::vector<std::filesystem::path> Recordings() const;

  // "20261217-031736"
  static std::string BaseName(const LocalDateTime& started);

 private:
  std::filesystem::path folder;
  std::size_t maxFiles;
  std::uint64_t maxBytes;
};
