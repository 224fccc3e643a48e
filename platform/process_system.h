#pragma once
// What the process search and the attach step need from the system: the running processes with the
// file names of their executables, opening one for reading, its first module and that module's file
// name, the path of its executable and the executable's version resource. Windows answers with its
// process and version APIs; tests hand in a list of made-up processes and version blocks.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/text_conversion.h"
#include "platform/game_process.h"

namespace platform {

// The fixed-file-info block of a version resource (VS_FIXEDFILEINFO), field for field.
struct FixedFileInfo {
  static constexpr std::uint32_t kSignature = 0xFEEF04BD;

  std::uint32_t signature = 0;
  std::uint32_t structVersion = 0;
  std::uint32_t fileVersionMS = 0;  // major << 16 | minor
  std::uint32_t fileVersionLS = 0;  // build << 16 | revision
  std::uint32_t productVersionMS = 0;
  std::uint32_t productVersionLS = 0;
  std::uint32_t fileFlagsMask = 0;
  std::uint32_t fileFlags = 0;
  std::uint32_t fileOS = 0;
  std::uint32_t fileType = 0;
  std::uint32_t fileSubtype = 0;
  std::uint32_t fileDateMS = 0;
  std::uint32_t fileDateLS = 0;
};
static_assert(sizeof(FixedFileInfo) == 52, "must match VS_FIXEDFILEINFO");

// A process opened with query-information and read-memory access. Destroying it closes the handle.
class OpenedProcess : public GameProcess {
 public:
  // The first module of the process, which is its executable; a module handle is the module's base
  // address. False when the module list cannot be read.
  virtual bool FirstModule(std::uint64_t& module) = 0;
  // The file name of `module` ("" when it cannot be read).
  virtual WideString ModuleBaseName(std::uint64_t module) = 0;
  // The full path of the executable; on failure false and the system's error code.
  virtual bool ImagePath(WideString& path, std::uint32_t& error) = 0;
};

// A running process as the system lists it, without opening it.
struct ListedProcess {
  std::uint32_t id = 0;
  WideString executableName;  // the file name of its executable, as the list gives it
};

class ProcessSystem {
 public:
  static constexpr std::size_t kMostListedProcesses = 1024;

  virtual ~ProcessSystem() = default;

  // The running processes from one look at the system, at most kMostListedProcesses; false when the
  // list cannot be had.
  virtual bool ListProcesses(std::vector<ListedProcess>& processes) = 0;
  // Opens the process for reading; null when it cannot be opened.
  virtual std::unique_ptr<OpenedProcess> Open(std::uint32_t id) = 0;

  // The size of the file's version resource; 0 and the error code on failure.
  virtual std::uint32_t VersionInfoSize(const WideString& path, std::uint32_t& error) = 0;
  // Reads the version resource into `buffer`, which already has the size; false and the error code
  // on failure.
  virtual bool VersionInfo(const WideString& path, std::vector<unsigned char>& buffer, std::uint32_t& error) = 0;
  // Looks up the root block of a version resource read by VersionInfo: its length and, when it is
  // long enough to hold one, a copy of the fixed-file-info block. False and the error code when the
  // lookup fails.
  virtual bool RootBlock(const std::vector<unsigned char>& buffer, FixedFileInfo& block, std::uint32_t& length,
                         std::uint32_t& error) = 0;
  // The calling thread's last error code, for failures that are not the system's own calls.
  virtual std::uint32_t LastError() = 0;
};

// The system's own processes. Natively there is no game to find: the list is always empty.
ProcessSystem& SystemProcesses();

}  // namespace platform
