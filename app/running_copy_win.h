#pragma once
// One copy of the program per Windows user session. The running copy holds a mutex (in a private
// namespace that only an elevated administrator can make, see running_copy_win.cpp) for the rest of
// its life (the system lets it go when the process ends, however it ends, so a crash leaves no stale
// lock) and marks its main window with a property of our own; a later start, or anything else that has to reach the running copy, finds the window by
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

// What a start does that found the session claimed: asks the running copy to come to the front,
// waiting up to `waitMilliseconds` for its main window (a copy that has just started has none yet).
// When none turns up (the copy hangs, or, where the guard is a plain name, another program holds
// it), the player is told in a box that the program is already running: a start never ends without
// a word. True when the running copy was asked to come forward, false after the box.
bool AnswerSecondStart(DWORD waitMilliseconds);

// The box's text and caption.
inline constexpr wchar_t kAlreadyRunningText[] =
    L"ロコミル取得ソフトは既に起動しています。\r\n"
    L"画面が表示されない場合は、しばらく待ってからもう一度起動するか、パソコンを再起動して下さい。";
inline constexpr wchar_t kAlreadyRunningCaption[] = L"ロコミル取得ソフト";

}  // namespace running_copy
