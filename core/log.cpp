#include "core/log.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>


namespace {

// The head line's date characters are written in Shift_JIS whatever the build: 月 and 日.
constexpr char kMonthSjis[] = "\x8C\x8E";
constexpr char kDaySjis[] = "\x93\xFA";

// The log is a text file: every LF byte, the line end's and any inside a message or dump line (a
// system error text ends in CR LF, "cannot load Ntdsbmsg.dll" in two LFs), goes out as CR LF, and
// other bytes as they are. Done here rather than by a C runtime's text mode, so both builds write
// the same bytes.
void AppendLine(std::string& entry, const std::string& line) {
  for (char c : line) {
    if (c == '\n') entry += '\r';
    entry += c;
  }
  entry += "\r\n";
}

void AppendSection(std::string& entry, const char* name, const char* failPrefix, const DumpSource& source) {
  if (!source.present()) {
    AppendLine(entry, std::string("  ") + failPrefix + "nullptr");
    return;
  }
  std::vector<std::string> lines;
  try {
    lines = source.Lines();  // all built before any is added
  } catch (const std::exception& error) {
    AppendLine(entry, std::string("  ") + failPrefix + error.what());
    return;
  } catch (...) {
    AppendLine(entry, std::string("  ") + failPrefix + "unknown");
    return;
  }
  AppendLine(entry, std::string("  ") + name + ":");
  for (const std::string& line : lines) AppendLine(entry, "  > " + line);
}

// The sender thread and the main thread both write entries: each goes to the file in one write
// under this lock, so two entries never interleave. The dumps (a REC dump takes its message's lock)
// are built before it is taken, and a FATAL box is shown after it is let go.
std::mutex& FileLock() {
  static std::mutex lock;
  return lock;
}

// A full log becomes the older one first. When the move fails (another program holds a file
// without letting it be renamed), the entry goes on at the end of the full log rather than being
// lost; the move is tried again at the next entry.
std::FILE* OpenWithRoomFor(std::size_t bytes) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(kLogFile, error);
  // Replaces an existing older log on Windows too (MoveFileExW), where the C library's rename refuses to.
  if (!error && size > 0 && size + bytes > kLogFileBytes) std::filesystem::rename(kLogFile, kOlderLogFile, error);
  return std::fopen(kLogFile, "ab");
}

void AppendToFile(const std::string& entry) {
  std::lock_guard hold(FileLock());
  if (std::FILE* file = OpenWithRoomFor(entry.size())) {
    std::fwrite(entry.data(), 1, entry.size(), file);
    std::fclose(file);
  }
}

}  // namespace

void WriteLog(int level, std::string& message, int dumpFlags, DumpSource rec, DumpSource game, DumpSource snap) {
  const LogHooks& hooks = CurrentLogHooks();
  const LocalTime now = hooks.localTime();
  std::string entry;
  AppendLine(entry, std::to_string(now.month) + kMonthSjis + std::to_string(now.day) + kDaySjis + " " +
                        std::to_string(now.hour) + ":" + std::to_string(now.minute) + "." +
                        std::to_string(now.second) + " [" + (level == LogFatal ? "FATAL" : "ERROR") + "] " + message);
  if (dumpFlags & DumpGame) AppendSection(entry, "GAME", "GAME_WRITE_FAIL: ", game);
  if (dumpFlags & DumpSnap) AppendSection(entry, "SNAP", "SNAPSHOT_WRITE_FAIL: ", snap);
  if (dumpFlags & DumpRec) AppendSection(entry, "REC", "NMSG_REC_WRITE_FAIL: ", rec);
  AppendLine(entry, "");
  AppendToFile(entry);
  if (level == LogFatal) hooks.fatalNotice(message);
  message.clear();
}

void WriteLog(int level, std::string&& message, int dumpFlags, DumpSource rec, DumpSource game, DumpSource snap) {
  WriteLog(level, message, dumpFlags, std::move(rec), std::move(game), std::move(snap));
}
