#include "gamelink/game_attach.h"

#include <algorithm>
#include <new>
#include <vector>

#include "core/error_text.h"
#include "core/log.h"

namespace {

constexpr char16_t kUnknownModuleName[] = u"<unknown>";

// Reads the executable's version resource. False after a logged failure.
bool ReadFileVersion(platform::ProcessSystem& system, platform::OpenedProcess& game, platform::FixedFileInfo& info) {
  std::uint32_t error = 0;
  WideString path;
  if (!game.ImagePath(path, error)) {
    WriteLog(LogError, "GetProcessImageFileNameW: " + ErrorText(error));
    return false;
  }
  const std::uint32_t size = system.VersionInfoSize(path, error);
  if (size == 0) {
    WriteLog(LogError, "GetFileVersionInfoSizeW: " + ErrorText(error));
    return false;
  }
  std::vector<unsigned char> buffer;
  try {
    buffer.resize(size);
  } catch (const std::bad_alloc&) {
    WriteLog(LogFatal, "malloc vinfoSize: " + ErrorText(system.LastError()));
    return false;
  }
  if (!system.VersionInfo(path, buffer, error)) {
    WriteLog(LogFatal, "GetFileVersionInfoW: " + ErrorText(error));
    return false;
  }
  std::uint32_t length = 0;
  if (!system.RootBlock(buffer, info, length, error)) {
    WriteLog(LogFatal, "VerQueryValueW: " + ErrorText(error));
    return false;
  }
  // A block too short to hold the fixed file info is treated like a missing one rather than read
  // past its end.
  if (length < sizeof info) {
    WriteLog(LogFatal, "VerQueryValueW, ver_len: " + ErrorText(system.LastError()));
    return false;
  }
  if (info.signature != platform::FixedFileInfo::kSignature) {
    WriteLog(LogFatal, "VerQueryValueW, dwSignature: " + ErrorText(system.LastError()));
    return false;
  }
  return true;
}

bool EqualIgnoringAsciiCase(const WideString& a, const WideString& b) {
  const auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) {
           return fold(x) == fold(y);
         });
}

}  // namespace

std::unique_ptr<platform::OpenedProcess> FindGameProcess(platform::ProcessSystem& system) {
  std::vector<platform::ListedProcess> listed;
  if (!system.ListProcesses(listed)) return nullptr;
  std::unique_ptr<platform::OpenedProcess> game;
  for (const platform::ListedProcess& candidate : listed) {
    if (candidate.id == 0) continue;  // the idle process
    // The list's name only picks whom to open: opening a process and reading its module name costs
    // round trips to the system, and this runs every 0.4 s while no game is. The module name of the
    // opened process decides, exactly as before; the list is read ignoring case so that no process
    // the module name would accept is passed over.
    if (!EqualIgnoringAsciiCase(candidate.executableName, kGameExecutableName)) continue;
    std::unique_ptr<platform::OpenedProcess> process = system.Open(candidate.id);
    if (!process) continue;
    std::uint64_t module = 0;
    const WideString name = process->FirstModule(module) ? process->ModuleBaseName(module) : kUnknownModuleName;
    if (name != kGameExecutableName) continue;  // closed on leaving the iteration
    // Which of two running games the user drives cannot be told: neither is taken.
    if (game) return nullptr;
    game = std::move(process);
  }
  return game;
}

std::string VersionText(const platform::FixedFileInfo& info) {
  return std::to_string(info.fileVersionMS >> 16) + "." + std::to_string(info.fileVersionMS & 0xFFFF) + "." +
         std::to_string(info.fileVersionLS >> 16) + "." + std::to_string(info.fileVersionLS & 0xFFFF);
}

AttachResult AttachGame(GameLink& link, const std::string& supportedVersion, bool alternative,
                        platform::ProcessSystem& system) {
  link.process.reset();
  std::unique_ptr<platform::OpenedProcess> found = FindGameProcess(system);
  platform::OpenedProcess* game = found.get();
  link.process = std::move(found);
  if (game == nullptr) return {AttachOutcome::NoGame, {}};

  platform::FixedFileInfo info;
  if (!ReadFileVersion(system, *game, info)) {
    // The process stays held, so it is not searched for (and logged) again until it ends. A base
    // learned from an earlier game process would point the tracker at the wrong memory of a build
    // nobody has checked: no snapshot can be taken of this one.
    link.moduleBase = 0;
    return {AttachOutcome::Unreadable, {}};
  }

  std::string version = VersionText(info);
  if (version != supportedVersion) {
    link.process.reset();
    return {AttachOutcome::RefusedVersion, std::move(version)};
  }

  std::uint64_t module = 0;
  link.moduleBase = game->FirstModule(module) ? module : 0;
  link.useAlternative = alternative;
  return {AttachOutcome::Attached, {}};
}
