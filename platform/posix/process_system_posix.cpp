/*
 * Supplies a process system in which no process exists, so natively the game is never found and no
 * process is ever opened.
 */
#include "platform/process_system.h"

namespace platform {
namespace {

// The game is a Windows program: natively no process is ever the game.
class NoProcesses final : public ProcessSystem {
 public:
  // The listing succeeds with an empty list, so callers see no game rather than a listing failure.
  bool ListProcesses(std::vector<ListedProcess>& processes) override {
    processes.clear();
    return true;
  }
  std::unique_ptr<OpenedProcess> Open(std::uint32_t) override { return nullptr; }
  std::uint32_t VersionInfoSize(const WideString&, std::uint32_t& error) override {
    error = 2;  // ERROR_FILE_NOT_FOUND
    return 0;
  }
  bool VersionInfo(const WideString&, std::vector<unsigned char>&, std::uint32_t& error) override {
    error = 2;
    return false;
  }
  // Each version query fails with error 2, the code for a missing file.
  bool RootBlock(const std::vector<unsigned char>&, FixedFileInfo&, std::uint32_t&, std::uint32_t& error) override {
    error = 2;
    return false;
  }
  // No call here records an error, so the last error is always 0.
  std::uint32_t LastError() override { return 0; }
};

}  // namespace

ProcessSystem& SystemProcesses() {
  static NoProcesses system;
  return system;
}

}  // namespace platform
