/*
 * Keeps one process-wide Shell, first taken from RealShell(); a ScopedShell puts a replacement in
 * and puts the saved one back when it is destroyed.
 */
#include "platform/shell.h"

namespace platform {
namespace {

Shell& Installed() {
  static Shell installed = RealShell();
  return installed;
}

}  // namespace

const Shell& CurrentShell() { return Installed(); }

ScopedShell::ScopedShell(Shell replacement) : saved(Installed()) { Installed() = std::move(replacement); }

ScopedShell::~ScopedShell() { Installed() = std::move(saved); }

}  // namespace platform
