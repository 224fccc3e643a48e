#pragma once
// The failure log "error.log" in the working directory. There is no informational logging: an
// entry is written only when something fails, with optional dumps of the objects involved.
//
// The log is kept bounded, since a program that runs all day beside a failing game writes an entry
// with its dumps at every failure: an entry that would take "error.log" past kLogFileBytes first
// moves it to "error.log.1" (replacing the one there), so at most the two files are kept, the newest
// entries always whole in "error.log".

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/log_hooks.h"

inline constexpr char kLogFile[] = "error.log";
inline constexpr char kOlderLogFile[] = "error.log.1";
// 4 MiB: thousands of entries with their dumps (an entry with all three is about 1 KB), weeks of a
// failing setup, still small enough to open in any editor and to attach to a mail.
inline constexpr std::uintmax_t kLogFileBytes = 4 * 1024 * 1024;

enum LogLevel : int {
  LogError = 1,
  LogFatal = 2,  // also shows a message box and ends the program
};

// Dump sections of an entry (a bit set). They are always written in the order GAME, SNAP, REC.
enum LogDump : int {
  DumpNone = 0,
  DumpGame = 1,  // the tracker's SessionState
  DumpRec = 4,   // a NetMsg
  DumpSnap = 8,  // a GameSnapshot
};

// One object to dump, or none. Any type with a free `DumpLines(const T&)` returning the section's
// lines fits, so the log needs nothing else of the types it dumps. Building the lines may throw;
// the entry then carries the section's fail line with the error's text.
class DumpSource {
 public:
  DumpSource(std::nullptr_t = nullptr) {}
  template <class T>
  DumpSource(const T* object) {
    if (object != nullptr) build = [object] { return DumpLines(*object); };
  }
  bool present() const { return static_cast<bool>(build); }
  std::vector<std::string> Lines() const { return build(); }

 private:
  std::function<std::vector<std::string>()> build;
};

// Appends one entry. Takes the message over: the caller's string is left empty. A FATAL entry then
// hands the message to the installed fatal notice (core/log_hooks.h), which on Windows shows it in a
// box captioned "ERROR" and asks the main loop to quit. Any thread may call: an entry reaches the file
// whole, never mixed with another thread's.
void WriteLog(int level, std::string& message, int dumpFlags = DumpNone, DumpSource rec = nullptr,
              DumpSource game = nullptr, DumpSource snap = nullptr);
void WriteLog(int level, std::string&& message, int dumpFlags = DumpNone, DumpSource rec = nullptr,
              DumpSource game = nullptr, DumpSource snap = nullptr);
