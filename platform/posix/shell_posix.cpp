#include "platform/shell.h"

namespace platform {

Shell RealShell() {
  Shell real;
  real.executeLink = [](const WideString&, std::uint32_t& error) {
    error = 1155;  // ERROR_NO_ASSOCIATION
    return false;
  };
  return real;
}

}  // namespace platform
