#include "core/log.h"

#include <cstdio>
#include <exception>


namespace {

// The head line's date characters are written in Shift_JIS whatever the build: 月 and 日.
constexpr char kMonthSjis[] = "\x8C\x8E";
constexpr char kDaySjis[] = "\x93\xFA";

// The log is a text file: every LF byte, the line end's and any inside a message or dump line (a
// system error text ends in CR LF, "cannot load Ntdsbmsg.dll" in two LFs), goes out as CR LF, and
// other bytes as they are. Done here rather than by a C runtime's text mode, so both builds write
// the same bytes.
void WriteLine(std::FILE* file, const std::string& line) {
  std::string bytes;
  bytes.reserve(line.size() + 2);
  for (char c : line) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  bytes += "\r\n";
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fflush(file);
}

void WriteSection(std::FILE* file, const char* name, const char* failPrefix, const DumpSource& source) {
  if (!source.present()) {
    WriteLine(file, std::string("  ") + failPrefix + "nullptr");
    return;
  }
  std::vector<std::string> lines;
  try {
    lines = source.Lines();  // all built before any is written
  } catch (const std::exception& error) {
    WriteLine(file, std::string("  ") + failPrefix + error.what());
    return;
  } catch (...) {
    WriteLine(file, std::string("  ") + failPrefix + "unknown");
    return;
  }
  WriteLine(file, std::string("  ") + name + ":");
  for (const std::string& line : lines) WriteLine(file, "  > " + line);
}

}  // namespace

void WriteLog(int level, std::string& message, int dumpFlags, DumpSource rec, DumpSource game, DumpSource snap) {
  const LogHooks& hooks = CurrentLogHooks();
  if (std::FILE* file = std::fopen("error.log", "ab")) {
    const LocalTime now = hooks.localTime();
    WriteLine(file, std::to_string(now.month) + kMonthSjis + std::to_string(now.day) + kDaySjis + " " +
                        std::to_string(now.hour) + ":" + std::to_string(now.minute) + "." +
                        std::to_string(now.second) + " [" + (level == LogFatal ? "FATAL" : "ERROR") + "] " +
                        message);
    if (dumpFlags & DumpGame) WriteSection(file, "GAME", "GAME_WRITE_FAIL: ", game);
    if (dumpFlags & DumpSnap) WriteSection(file, "SNAP", "SNAPSHOT_WRITE_FAIL: ", snap);
    if (dumpFlags & DumpRec) WriteSection(file, "REC", "NMSG_REC_WRITE_FAIL: ", rec);
    WriteLine(file, "");
    std::fclose(file);
  }
  if (level == LogFatal) hooks.fatalNotice(message);
  message.clear();
}

void WriteLog(int level, std::string&& message, int dumpFlags, DumpSource rec, DumpSource game, DumpSource snap) {
  WriteLog(level, message, dumpFlags, std::move(rec), std::move(game), std::move(snap));
}
