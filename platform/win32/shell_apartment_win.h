#pragma once
// The shell may hand a request on to extensions it activates through COM, so a thread that calls
// ShellExecute(Ex)W must be in a COM apartment: apartment-threaded, with OLE1 DDE off, as the
// platform asks of the shell's callers. One object around each shell call joins the calling thread
// (the launcher thread, the main thread for the windows' links) and leaves again after it.

#include <objbase.h>

namespace platform {

class ShellApartment {
 public:
  ShellApartment() : joined(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ShellApartment() {
    if (joined) CoUninitialize();
  }
  ShellApartment(const ShellApartment&) = delete;
  ShellApartment& operator=(const ShellApartment&) = delete;

 private:
  // S_OK and S_FALSE (already joined) are both balanced by CoUninitialize; a thread already in
  // another apartment (RPC_E_CHANGED_MODE) is left as it is, and the shell call goes ahead.
  bool joined;
};

}  // namespace platform
