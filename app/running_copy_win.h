#pragma once
// One copy of the program per Windows user session. The running copy holds a named mutex in the
// session's namespace for the rest of its life (the system lets it go when the process ends,
// however it ends, so a crash leaves no stale lock) and marks its main window with a property of
// our own; a later start, or anything else that has to reach the running copy, finds the window by
// that mark (never by the generic class name, which any program can use).

#include <windows.h>

namespace running_copy {

// Claims the session for this process; false when another copy of this user session already runs.
bool ClaimSession();

// The message that asks the running copy's main window to come to the front (or its login window,
// while that is up). Registered under a name of our own, so the same number in every process of the
// session; 0 when it cannot be registered.
UINT BringToFrontMessage();

// The running copy marks its main window once it exists, and lets BringToFrontMessage through to it
// from a process of lower integrity as well (the program runs elevated).
void MarkMainWindow(HWND window);

// The running copy's main window in this session, or null (not created yet, or gone).
HWND FindMainWindow();

// Asks the running copy to come to the front and lets its process take the foreground (a start by
// the user may hand it on); false when its main window was not found.
bool BringRunningCopyToFront();

}  // namespace running_copy
