/*
 * Supplies a shell that opens nothing natively: running a link fails with error 1155, and requests
 * to open a browser or a folder are ignored.
 */
#include "platform/shell.h"

namespace platform {
namespace {

class NoShell final : public Shell {
 public:
  bool ExecuteLink(const WideString&, std::uint32_t& error) override {
    error = 1155;  // ERROR_NO_ASSOCIATION
    return false;
  }
  void OpenInBrowser(const WideString&) override {}
  void OpenFolder(const WideString&) override {}
};

}  // namespace

Shell& SystemShell() {
  static NoShell shell;
  return shell;
}

}  // namespace platform
