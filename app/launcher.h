#pragma once
// Starting the game through Steam when the user wants it started and it is not running: the shell
// opens Steam's link for the game on a thread of its own, so the main loop never waits on it (the
// shell may keep it for as long as its own error box stays open). The main loop starts it at most
// once per run.

namespace platform {
class Shell;
}

inline constexpr char16_t kSteamGameLink[] = u"steam://rungameid/2111630";

// The launcher thread's work: asks the shell to open the link, logs a refusal, and sets
// game_started of g_dataHandler either way so that the launch is not tried again.
void LaunchApp(platform::Shell& shell);

// Starts a detached thread running LaunchApp. Throws std::system_error when no thread can be made.
// The shell must outlive the thread (the program's own lives for the whole run).
void StartLauncherThread(platform::Shell& shell);
