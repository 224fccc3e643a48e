// The baseline of the CPU benchmark: a window and the least loop a Windows program can idle in,
// PeekMessage + Sleep(10). scripts/bench.sh runs it beside the program and compares their CPU.
// It ends when its window is closed.

#include <windows.h>

#include "benchmarks/bare_window_win.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  const char* failed = nullptr;
  if (bare_window::Show(instance, L"BareLoop", L"bare loop", failed) == nullptr) return 1;
  for (;;) {
    if (!bare_window::DispatchMessages()) return 0;
    Sleep(10);
  }
}
